// The TMUX_ keys of the configuration store that the session operations use.
#pragma once

#include <string>

namespace tmux {

struct Settings {
    std::string remote_host;        // TMUX_REMOTE_HOST: ssh destination and options, user's text
    std::string remote_base;        // TMUX_REMOTE_BASE: remote folder with one folder per project
    std::string launch_mode;        // TMUX_LAUNCH_MODE
    std::string default_distro;     // TMUX_DEFAULT_DISTRO
    std::string podman_registry;    // TMUX_PODMAN_REGISTRY
    std::string podman_image;       // TMUX_PODMAN_IMAGE
    std::string podman_tls_verify;  // TMUX_PODMAN_TLS_VERIFY
    std::string podman_url;         // TMUX_PODMAN_QUELVANE_URL
    std::string podman_sha256;      // TMUX_PODMAN_QUELVANE_SHA256: the archive's digest
    std::string podman_volume;      // TMUX_PODMAN_VOLUME_MOUNT
    std::string podman_extra_args;  // TMUX_PODMAN_EXTRA_ARGS
    std::string ssh_sharing;        // TMUX_SSH_SHARING: "no", "off", "false" or "0" turn it off
};

// Defaults that a present but empty podman key or TMUX_DEFAULT_DISTRO falls
// back to.
inline constexpr const char* kDefaultDistro = "quelvane-alpine";
inline constexpr const char* kDefaultPodmanImage = "fernwick:latest";
inline constexpr const char* kDefaultPodmanTlsVerify = "true";
inline constexpr const char* kDefaultPodmanVolume = "/Volumes/GitHub:/Volumes/GitHub";

// Initialises the configuration store from the program's directory, the
// home file and the project file (once, at start-up).
void init_settings();

// Reads the keys from the configuration store as it stands now (the store
// initialises itself on first use). TMUX_REMOTE_HOST and TMUX_REMOTE_BASE are
// taken as they are, empty or not; for the podman keys and
// TMUX_DEFAULT_DISTRO an empty value counts as absent and the default above
// is used.
Settings load_settings();

}  // namespace tmux
