// Every text quelvane-unshare prints, in one place. Progress, errors and
// debug lines go to standard error; only the image listing and the version
// line go to standard output.
#pragma once

namespace unshare::msg {

// Prefixes of the indented report lines.
#define QV_DEBUG "      \033[90m[debug]\033[0m "
// These are macros, not constants, because adjacent string literals join at compile time, which a
// const char* could not do. The #undef lines at the end of the header keep the names from leaking
// into the files that include it.
#define QV_OK "      \033[32m+\033[0m "
#define QV_FAIL "      \033[31mx\033[0m "
#define QV_WARN "      \033[33m!\033[0m "

// The callers pass the step number as a literal (sandbox.cpp uses 1, 4 and 5), so a new or removed
// step means changing those calls together with this total.
inline constexpr int kSteps = 5;
// With 4 and the total of 5 this gives "[4/5] " in cyan. It has no newline, because titles such as
// kCreating bring their own.
inline constexpr const char* kStep = "\033[36m[%d/%d]\033[0m ";

// Command line.
inline constexpr const char* kVersion = "quelvane-unshare v%s\n";
inline constexpr const char* kStarting = QV_DEBUG "quelvane-unshare v%s starting\n";
inline constexpr const char* kDefaultBase = QV_DEBUG "IMAGE_BASE_URL not set, using default: %s\n";
inline constexpr const char* kUnknownOption = "Unknown option: %s\n";
inline constexpr const char* kUpdateNeedsName = "Error: --update requires image name\n";
inline constexpr const char* kRmNeedsName = "Error: --rm requires image name\n";
// The command has to be masked before it is passed here. The token test runs with --verbose and
// searches the whole of standard error for the token.
inline constexpr const char* kImageCommand = QV_DEBUG "Image: %s, Command: %s\n";
// A format with two arguments, in this order: the version, then the current home. A literal
// percent sign added to the help text would have to be written twice.
inline constexpr const char* kUsage =
    "quelvane-unshare v%s - Rootless Linux Container Runtime\n"
    "\n"
    "Usage:\n"
    "  quelvane-unshare [options] <image>              Interactive shell\n"
    "  quelvane-unshare [options] <image> <command>    Run command\n"
    "  quelvane-unshare [options] <image> <prog> <arg>...  Run program (no shell)\n"
    "  quelvane-unshare --list                         List available images\n"
    "  quelvane-unshare --update <image>               Update cached image\n"
    "  quelvane-unshare --clean                        Remove extracted rootfs\n"
    "  quelvane-unshare --rm <image>                   Remove one image\n"
    "\n"
    "Options:\n"
    "  --home <path>    Set quelvane home (env: QUELVANE_HOME)\n"
    "                   Current: %s\n"
    "  --bind <dir>     Bind-mount host dir to /workspace\n"
    "  --persist <dir>  Bind-mount host dir to /persist (cache)\n"
    "  --no-overlay     Force bind-mount mode (skip overlayfs)\n"
    "  --force          --clean and --rm even while containers run\n"
    "  --verbose        Show debug output\n"
    "  -h, --help       Show help\n"
    "  -v, --version    Show version\n"
    "\n"
    "Examples:\n"
    "  quelvane-unshare quelvane-alpine\n"
    "  quelvane-unshare quelvane-alpine \"uname -a\"\n"
    "  quelvane-unshare --bind /home/user/project quelvane-alpine\n"
    "\n";

// Image resolution (step 2) and root file system (step 3).
inline constexpr const char* kResolving = "Resolving image: %s\n";
inline constexpr const char* kFileNotFound = QV_FAIL "File not found: %s\n";
inline constexpr const char* kBadName = QV_FAIL "Invalid image name: %s\n";
inline constexpr const char* kLocalTar = QV_OK "Local tar: %s\n";
// The size is a double already divided down to megabytes. A byte count passed as an integer would
// not match %.1f, which is undefined behaviour.
inline constexpr const char* kCachedSize = QV_OK "Cached: %s (%.1f MB)\n";
inline constexpr const char* kCached = QV_OK "Cached: %s\n";
inline constexpr const char* kNotCached = QV_WARN "Not cached, downloading...\n";
inline constexpr const char* kDownloadFailed = QV_FAIL "Failed to download '%s'\n";
inline constexpr const char* kUseList = "      Use --list to see available images\n";
inline constexpr const char* kTooSmall = QV_FAIL "Downloaded file too small (invalid image?)\n";
inline constexpr const char* kDownloaded = QV_OK "Downloaded (%.1f MB)\n";
// Takes four arguments: the name, the local size, the remote size and the name again for the
// suggested command.
inline constexpr const char* kUpdateAvailable =
    "\n\033[33m[!]\033[0m Update available for '%s' (local: %.1f MB, remote: %.1f MB)\n"
    "    Run: quelvane-unshare --update %s\n\n";
inline constexpr const char* kRootfsReady = "Rootfs ready\n";
inline constexpr const char* kUsingCached = QV_OK "Using cached rootfs: %s\n";
inline constexpr const char* kExtracting = "Extracting rootfs\n";
inline constexpr const char* kExtractFailed = QV_FAIL "Failed to extract rootfs\n";
inline constexpr const char* kExtracted = QV_OK "Extracted to %s\n";

// Downloading and unpacking.
inline constexpr const char* kDownloadCmd = QV_DEBUG "Download cmd: %s\n";
// The three escaped bytes are a dash in UTF-8. A hexadecimal escape swallows as many hex digits as
// follow it, so the space after \x94 matters: a letter from a to f directly behind it would change
// the byte.
inline constexpr const char* kNoDownloader = QV_FAIL
    "Download failed \xe2\x80\x94 neither curl nor wget is installed\n"
    "      Install: apt install curl  OR  yum install curl\n";
inline constexpr const char* kDownloadError = QV_FAIL "Download of %s failed: %s\n";
inline constexpr const char* kBaseUrlUnset =
    "      IMAGE_BASE_URL is not set: images come from %s (set IMAGE_BASE_URL to use another server)\n";
inline constexpr const char* kUserNsFailed =
    QV_FAIL "Cannot enter a user namespace with your subordinate ids: %s\n";
inline constexpr const char* kExtractCmd = QV_DEBUG "Extract cmd: %s\n";
inline constexpr const char* kTarFailed = QV_FAIL "tar extraction failed (exit %d)\n";

// --list, --update, --clean.
inline constexpr const char* kListTitle = "Available images:\n\n";
// The widths pad but do not cut. "quelvane-alpine" has 15 characters and gets 9 blanks to fill 24,
// while a longer name pushes its own row to the right and stays complete.
inline constexpr const char* kListRow = "  %-24s %-12s %s\n";
inline constexpr const char* kCannotReach = "Error: Cannot reach %s\n";
inline constexpr const char* kCannotRead = "Error: Cannot read index\n";
inline constexpr const char* kListHome = "\nHome: %s\n";
inline constexpr const char* kUpdating = "Updating %s...\n";
inline constexpr const char* kUpdateExtracting = "Extracting...\n";
inline constexpr const char* kUpdateExtractFailed = QV_FAIL "Failed to extract '%s'\n";
inline constexpr const char* kUpdated = "Updated successfully.\n";
inline constexpr const char* kBadUpdateName = "Error: invalid image name '%s'\n";
inline constexpr const char* kRemovingRootfs = "Removing extracted rootfs: %s\n";
inline constexpr const char* kRemovingWork = "Removing work dirs: %s\n";
inline constexpr const char* kCleaned = "Cleaned.\n";
inline constexpr const char* kRunsAlive = "Error: %zu container run(s) still alive:\n";
// %ld needs a long, so a pid_t has to be cast by the caller. kRunsAlive likewise needs a
// std::size_t for its %zu.
inline constexpr const char* kRunAlive = "  pid %ld  %s  (%s)\n";
inline constexpr const char* kUseForce = "Stop them first, or add --force.\n";
inline constexpr const char* kForced = "Going ahead anyway (--force).\n";
inline constexpr const char* kNoSuchImage = "Error: no image '%s' in %s\n";
inline constexpr const char* kRemovedImage = "Removed %s.\n";

// Digests.
inline constexpr const char* kDigestOk = QV_OK "Digest verified: sha256 %s (%s)\n";
// The order is image name, expected digest, computed digest. All three are strings, so the
// compiler cannot notice a swap.
inline constexpr const char* kDigestMismatch = QV_FAIL "Digest mismatch for '%s': expected %s, got %s\n";
inline constexpr const char* kDigestInvalid = QV_FAIL "%s is not a SHA-256 digest (64 hexadecimal digits)\n";
inline constexpr const char* kDigestError = QV_FAIL "Cannot compute the digest: %s\n";
inline constexpr const char* kNoDigest =
    QV_WARN "No digest for '%s' (the server offers no %s and %s is not set): it runs unchecked\n";
inline constexpr const char* kRanWithoutDigest =
    QV_WARN "Image '%s' was never checked against a digest (set %s to check it)\n";
inline constexpr const char* kRunUpdate = "      Run: quelvane-unshare --update %s\n";
inline constexpr const char* kLockFailed = QV_FAIL "Cannot lock %s: %s\n";

// System check (step 1).
inline constexpr const char* kChecking = "Checking system\n";
inline constexpr const char* kUserNsOk = QV_OK "User namespaces available\n";
// system_check prints this when the probe process cannot be created, except after EAGAIN or
// ENOMEM: those say nothing about user namespaces, so it returns false without this advice.
inline constexpr const char* kUserNsMissing =
    "\033[31mError:\033[0m Unprivileged user namespaces not available.\n\n"
    "Enable with:\n"
    "  sudo sysctl -w kernel.unprivileged_userns_clone=1\n\n"
    "Make permanent:\n"
    "  echo 'kernel.unprivileged_userns_clone=1' | sudo tee /etc/sysctl.d/50-userns.conf\n"
    "  sudo sysctl --system\n\n";

// Container creation (step 4) and clean-up (step 5), parent side.
inline constexpr const char* kCreating = "Creating container\n";
inline constexpr const char* kWorkDir = "      Work dir: %s\n";
inline constexpr const char* kCommandLine = "      $ %s\n";
// Shows the raw release beside the numbers parsed from it, so a wrong choice of file system can be
// traced: "6.1.0-13" comes with major=6, minor=1.
inline constexpr const char* kKernel = QV_DEBUG "Kernel: %s (major=%d, minor=%d)\n";
inline constexpr const char* kKernelOverlay = QV_DEBUG "Kernel supports overlayfs in user namespaces\n";
inline constexpr const char* kKernelOld =
    QV_DEBUG "Kernel too old for overlayfs in userns, will use bind mount\n";
inline constexpr const char* kFsMode = QV_DEBUG "Filesystem mode: %s\n";
inline constexpr const char* kWorkDirFailed = QV_FAIL "Cannot create work dir: %s\n";
inline constexpr const char* kPipeFailed = QV_FAIL "pipe() failed: %s\n";
inline constexpr const char* kStackFailed = QV_FAIL "Failed to allocate stack\n";
// With a kept user namespace the reason may come from an earlier or later step than clone()
// itself: clone_in_kept_namespace also hands back errors from joining the namespace and from
// writing the id maps through errno.
inline constexpr const char* kCloneFailed = QV_FAIL "clone() failed: %s\n";
inline constexpr const char* kContainerPid = QV_DEBUG "Container PID: %d\n";
inline constexpr const char* kSetgroupsFailed = QV_DEBUG "write setgroups failed: %s (non-fatal)\n";
inline constexpr const char* kUidMapFailed = QV_FAIL "Failed to write uid_map: %s\n";
inline constexpr const char* kGidMapFailed = QV_FAIL "Failed to write gid_map: %s\n";
// Follows kMapFailed, which names the cause. It belongs to runs without a kept namespace; the
// first process is then killed and reaped, and the run ends with status 1.
inline constexpr const char* kMapsFailed = QV_FAIL "Failed to setup UID/GID maps\n";
inline constexpr const char* kKeptUserNs = QV_DEBUG "Joining the kept user namespace (keeper %d)\n";
// The "s" after %ld is plain text for seconds, so 600 prints as "600s".
inline constexpr const char* kKeeperStarted = QV_DEBUG "Started a user namespace keeper (pid %d, ends after %lds unused)\n";
// A debug line and not an error, because run_container carries on and maps the ids for this run
// alone.
inline constexpr const char* kKeepFailed = QV_DEBUG "No kept user namespace: %s\n";
inline constexpr const char* kKeeperEnded = QV_DEBUG "Ended the user namespace keeper (pid %d)\n";
// Each map arrives as one line: run_container drops the final newline of the map text and turns
// the inner ones into "+", so two ranges read as "first+second".
inline constexpr const char* kMaps = QV_DEBUG "UID map: %s, GID map: %s\n";
inline constexpr const char* kMapFailed = QV_FAIL "Failed to write %s\n";
inline constexpr const char* kSingleId = QV_WARN
    "Only your own id is mapped (%s): programs that switch users (apt, su) fail and files of other "
    "owners show as nobody\n";
inline constexpr const char* kCleanup = "Cleanup\n";
inline constexpr const char* kCleaningUp = QV_DEBUG "Cleaning up: %s\n";
// finish prints this for failed runs too, so the green mark means that the clean-up is over, not
// that the program succeeded. A run ended by a stop signal skips finish and never shows it.
inline constexpr const char* kDone = QV_OK "Done (exit %d)\n";

// The container's first process.
inline constexpr const char* kSethostname = QV_DEBUG "sethostname failed: %s\n";
inline constexpr const char* kPrivateFailed = QV_FAIL "mount MS_PRIVATE failed: %s\n";
// The second argument is the folder that now takes the writes. The user has to be told, since
// changes the overlay would have thrown away stay there after the run.
inline constexpr const char* kOverlayFailed =
    QV_WARN "overlayfs failed: %s \xe2\x80\x94 falling back to bind mount: changes are kept in %s\n";
inline constexpr const char* kBindRootFailed = QV_FAIL "bind mount rootfs failed: %s\n";
inline constexpr const char* kBindWorkspace = QV_DEBUG "bind mount workspace failed: %s\n";
inline constexpr const char* kBindPersist = QV_DEBUG "bind mount persist failed: %s\n";
inline constexpr const char* kBindDevice = QV_DEBUG "bind mount /dev/%s failed: %s (non-fatal)\n";
// The proc texts form a ladder: this one announces the second attempt, which ends in kProcOk1 or
// kProcRetry2, and the third ends in kProcOk2 or kProcFailed.
inline constexpr const char* kProcRetry1 =
    QV_WARN "proc pre-pivot mount failed: %s \xe2\x80\x94 retrying without MS_NOEXEC\n";
inline constexpr const char* kProcOk1 = QV_OK "proc mounted pre-pivot (without MS_NOEXEC)\n";
inline constexpr const char* kProcRetry2 =
    QV_WARN "proc pre-pivot retry failed: %s \xe2\x80\x94 retrying with no flags\n";
inline constexpr const char* kProcOk2 = QV_OK "proc mounted pre-pivot (no flags)\n";
// Two report lines in one format, so the prefix is repeated after the first newline. The single %s
// is in the first line.
inline constexpr const char* kProcFailed =
    QV_FAIL "proc mount all attempts failed: %s\n" QV_FAIL
            "WARNING: /proc unavailable \xe2\x80\x94 config detection will use $PATH fallback\n";
inline constexpr const char* kSysfsFailed = QV_DEBUG "sysfs pre-pivot mount failed: %s (non-fatal)\n";
inline constexpr const char* kPivotFailed = QV_FAIL "pivot_root failed: %s\n";
inline constexpr const char* kChdirFailed = QV_FAIL "chdir / failed: %s\n";
inline constexpr const char* kUmountOldroot = QV_DEBUG "umount oldroot failed: %s\n";
inline constexpr const char* kTmpFailed = QV_DEBUG "tmpfs /tmp mount failed: %s (non-fatal)\n";
inline constexpr const char* kRunFailed = QV_DEBUG "tmpfs /run mount failed: %s (non-fatal)\n";
inline constexpr const char* kNoSelfExe =
    QV_WARN "/proc/self/exe not accessible \xe2\x80\x94 quelvane exe_dir will use $PATH fallback\n";
inline constexpr const char* kSelfExeOk = QV_DEBUG "/proc/self/exe accessible \xe2\x80\x94 OK\n";
inline constexpr const char* kGuiImage = QV_DEBUG "GUI image detected, VNC port %d\n";
// Has no prefix, unlike its neighbours. The tests look for it together with exit status 127, the
// shell's own code for a command that is not found.
inline constexpr const char* kExecFailed = "exec failed: %s\n";

#undef QV_DEBUG
#undef QV_OK
#undef QV_FAIL
#undef QV_WARN

}  // namespace unshare::msg
