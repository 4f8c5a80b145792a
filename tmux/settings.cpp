/*
 * Copies the TMUX_ keys of the qv_config store into a plain Settings value. The result is a
 * snapshot: a later change in the store shows only after another load_settings.
 */
#include "tmux/settings.hpp"

#include "libqvutil/qv_config.hpp"

namespace tmux {

namespace {

// An absent key and an empty one both come back as an empty string, so callers cannot tell them
// apart.
std::string value_of(const char* key) {
    return qv_config_get(key).value_or("");
}

// A present but empty value counts as absent.
std::string value_or_default(const char* key, const char* def) {
    std::string v = value_of(key);
    return v.empty() ? def : v;
}

}  // namespace

void init_settings() {
    qv_config_init();
}

Settings load_settings() {
    Settings s;
    s.remote_host = value_of("TMUX_REMOTE_HOST");
    s.remote_base = value_of("TMUX_REMOTE_BASE");
    s.launch_mode = value_of("TMUX_LAUNCH_MODE");
    s.default_distro = value_or_default("TMUX_DEFAULT_DISTRO", kDefaultDistro);
    s.podman_registry = value_of("TMUX_PODMAN_REGISTRY");
    s.podman_image = value_or_default("TMUX_PODMAN_IMAGE", kDefaultPodmanImage);
    s.podman_tls_verify = value_or_default("TMUX_PODMAN_TLS_VERIFY", kDefaultPodmanTlsVerify);
    s.podman_url = value_of("TMUX_PODMAN_QUELVANE_URL");
    s.podman_sha256 = value_of("TMUX_PODMAN_QUELVANE_SHA256");
    s.podman_volume = value_or_default("TMUX_PODMAN_VOLUME_MOUNT", kDefaultPodmanVolume);
    s.podman_extra_args = value_of("TMUX_PODMAN_EXTRA_ARGS");
    // Left without a default: sharing_enabled treats an empty value as on.
    s.ssh_sharing = value_of("TMUX_SSH_SHARING");
    return s;
}

}  // namespace tmux
