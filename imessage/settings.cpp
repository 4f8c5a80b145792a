#include "imessage/settings.hpp"

#include "libqvutil/qv_config.hpp"
#include "libqvutil/qv_log.hpp"
#include "libqvutil/qv_platform.hpp"

namespace imessage {

void load_settings() {
    // Without a known program directory the store starts from an empty one
    // (and still reads the home and project files). LOG_LEVEL sets the level
    // of the diagnostic lines (DEBUG: why a message gave no text).
    qv_log_init(qv_exe_dir().value_or(std::string()));
}

std::optional<std::string> setting(const char* key) {
    auto value = qv_config_get(key);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

}  // namespace imessage
