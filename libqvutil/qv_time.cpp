/*
 * Builds the stamp and name texts from the clock, the process id and random bytes. The buffer
 * functions do the work, and the std::string forms call them with a local array of exactly the
 * needed size. The three time texts are delivered through one helper that applies the buffer
 * rules, while the UUID and the friendly name check the size themselves because they report
 * failure. Both fall back to the process id XOR the time when the random device fails. The path of
 * that device is the only changeable state and is shared by the whole process.
 */
#include "libqvutil/qv_time.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/random.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "libqvutil/qv_internal.hpp"
#include "libqvutil/qv_log.hpp"

namespace qvutil {

namespace {

// Created on first use, so it is ready even for callers that run during static initialisation. The
// reference lets set_random_device replace the path; nothing locks it, so change it only while no
// other thread asks for random bytes.
std::string& random_device_path() {
    static std::string path = "/dev/urandom";
    return path;
}

// Words are chosen by position, so inserting or reordering changes the name that a given random
// number yields. The longest adjective has 10 letters.
constexpr const char* kAdjectives[] = {
    "admiring",   "agile",    "amazing",   "ancient",   "astral",    "blazing",  "bold",     "brave",
    "bright",     "calm",     "charming",  "clever",    "cool",      "cosmic",   "crimson",  "daring",
    "dazzling",   "dreamy",   "eager",     "elegant",   "epic",      "fervent",  "fierce",   "floral",
    "focused",    "frosty",   "gallant",   "gentle",    "gifted",    "golden",   "graceful", "happy",
    "harmonic",   "hopeful",  "humble",    "inspired",  "inventive", "jolly",    "jovial",   "keen",
    "kind",       "laughing", "lively",    "loving",    "lucid",     "lunar",    "magic",    "merry",
    "mindful",    "misty",    "modest",    "mystic",    "neural",    "nimble",   "noble",    "nostalgic",
    "optimistic", "orbital",  "peaceful",  "polite",    "prickly",   "proud",    "quantum",  "quirky",
    "radiant",    "relaxed",  "reverent",  "romantic",  "rustic",    "serene",   "sharp",    "shining",
    "silent",     "sleepy",   "solar",     "sparkling", "steady",    "stellar",  "stoic",    "strange",
    "sublime",    "sunny",    "swift",     "tender",    "thirsty",   "trusting", "upbeat",   "vibrant",
    "vigorous",   "vivid",    "wandering", "warm",      "whimsy",    "wistful",  "witty",    "wonderful",
    "xenial",     "youthful", "zealous",   "zen",
};

// Kept in alphabetical order without duplicates. The longest entry has 13 letters, so the longest
// friendly name with a four-digit year is 10 + 1 + 10 + 1 + 13 = 35 characters.
constexpr const char* kSurnames[] = {
    "agnesi",      "archimedes", "babbage",   "banach",        "bardeen",    "bartik",     "bell",
    "bohr",        "boole",      "booth",     "bose",          "brahe",      "brattain",   "cantor",
    "carson",      "cauchy",     "cerf",      "chandrasekhar", "clarke",     "copernicus", "cori",
    "cray",        "curie",      "darwin",    "descartes",     "diffie",     "dijkstra",   "dirac",
    "edison",      "einstein",   "engelbart", "euclid",        "euler",      "faraday",    "fermat",
    "fermi",       "feynman",    "fibonacci", "franklin",      "galileo",    "galois",     "gauss",
    "goodall",     "hamilton",   "hawking",   "heisenberg",    "hertz",      "hilbert",    "hodgkin",
    "hopper",      "hubble",     "huygens",   "hypatia",       "jackson",    "johnson",    "joule",
    "kelvin",      "kepler",     "knuth",     "kovalevskaya",  "lamarr",     "lamport",    "laplace",
    "lavoisier",   "leibniz",    "lovelace",  "lumiere",       "maxwell",    "mayer",      "mcclintock",
    "meitner",     "mendel",     "mendeleev", "minsky",        "morse",      "napier",     "newton",
    "nightingale", "nobel",      "noether",   "ohm",           "pascal",     "pasteur",    "pauli",
    "pauling",     "planck",     "poincare",  "ptolemy",       "ramanujan",  "riemann",    "ritchie",
    "rutherford",  "sagan",      "shannon",   "sinoussi",      "somerville", "tesla",      "thompson",
    "torvalds",    "turing",     "volta",     "wallace",       "watt",       "wiles",      "williams",
    "wozniak",     "wright",     "yalow",     "yonath",        "zuse",
};

// The sizes appear as the literals 100 and 110 in qv_friendly_name. A shorter list would be
// indexed past its end and a longer one never fully used, so a mismatch stops the build.
static_assert(std::size(kAdjectives) == 100, "the friendly-name index rule needs 100 adjectives");
static_assert(std::size(kSurnames) == 110, "the friendly-name index rule needs 110 surnames");

// Both values are cut to 32 bits first. The result is the same for all calls of one process within
// a second: pid 0x1234 and time 0x6500abcd give 0x6500b9f9.
std::uint32_t pid_xor_time(time_t now) {
    return static_cast<std::uint32_t>(::getpid()) ^ static_cast<std::uint32_t>(now);
}

}  // namespace

void set_random_device(std::string path) {
    random_device_path() = std::move(path);
}

// The span refers to a static array and stays valid for the life of the program.
std::span<const char* const> friendly_adjectives() {
    return kAdjectives;
}
std::span<const char* const> friendly_surnames() {
    return kSurnames;
}

}  // namespace qvutil

namespace {

// A short buffer gets an empty text; a null buffer or size 0 nothing.
void put(char* buf, std::size_t size, std::size_t need, const char* text) {
    if (!buf || size == 0) return;
    // need counts the terminator, for instance 9 for "HH:MM:SS". A shorter buffer gets no cut-off
    // time that could be mistaken for a whole one.
    if (size < need) {
        buf[0] = '\0';
        return;
    }
    // Limits a text longer than need allows for: with a five-digit year the date-time has 20
    // characters, and a 20-byte buffer then loses the last one.
    std::size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(buf, text, n);
    buf[n] = '\0';
}

}  // namespace

int qv_random_bytes(void* buf, std::size_t len) {
    // The path is looked up on each call, so a replaced device takes effect at once.
    return qv::random_bytes(buf, len, qvutil::random_device_path().c_str()) ? 0 : -1;
}

void qv_time_clock(char* buf, std::size_t size) {
    std::string text = qv::local_time_text(std::time(nullptr), "%H:%M:%S").value_or("00:00:00");
    put(buf, size, 9, text.c_str());
}

std::string qv_time_clock() {
    char buf[9];
    qv_time_clock(buf, sizeof buf);
    return buf;
}

void qv_time_datetime(char* buf, std::size_t size) {
    std::string text =
        qv::local_time_text(std::time(nullptr), "%04Y-%m-%d %H:%M:%S").value_or("0000-00-00 00:00:00");
    put(buf, size, 20, text.c_str());
}

std::string qv_time_datetime() {
    char buf[20];
    qv_time_datetime(buf, sizeof buf);
    return buf;
}

void qv_session_id(char* buf, std::size_t size) {
    // Read once, so the visible time and the hex suffix belong to the same second.
    time_t now = std::time(nullptr);
    // Keeps the low 16 bits; 0x6500b9f9 becomes "b9f9". The %04x below keeps leading zeros, so the
    // length stays 20.
    unsigned disc = qvutil::pid_xor_time(now) & 0xFFFFu;
    std::string text = qv::local_time_text(now, "%04Y%m%d-%H%M%S").value_or("00000000-000000");
    qv::append_printf(text, "-%04x", disc);
    put(buf, size, 21, text.c_str());
}

std::string qv_session_id() {
    char buf[21];
    qv_session_id(buf, sizeof buf);
    return buf;
}

int qv_guid(char* buf, std::size_t size) {
    if (!buf) return -1;
    if (size < 37) {
        if (size > 0) buf[0] = '\0';
        return -1;
    }
    qv::UuidBytes b;
    if (qv_random_bytes(b.data(), b.size()) != 0) {
        QV_LOG_WARN("time: crypto random unavailable, using fallback for GUID");
        // A failed read may have filled part of the bytes; the loop overwrites all 16. The
        // fallback still counts as success, so only the warning tells the caller's user about it.
        std::uint32_t lcg = qvutil::pid_xor_time(std::time(nullptr));
        for (unsigned char& byte : b) {
            // Unsigned arithmetic wraps modulo 2^32, as the generator needs. The byte comes from
            // bits 16 to 23 because the lowest bits of such a generator repeat after very short
            // periods.
            lcg = lcg * 1103515245u + 12345u;
            byte = static_cast<unsigned char>((lcg >> 16) & 0xFF);
        }
    }
    std::snprintf(buf, size, "%s", qv::uuid_v4_text(b).c_str());
    return 0;
}

std::string qv_guid() {
    char buf[37];
    // The result can be ignored: 37 bytes rule out the only failures.
    qv_guid(buf, sizeof buf);
    return buf;
}

int qv_friendly_name(char* buf, std::size_t size) {
    if (!buf) return -1;
    if (size < 48) {
        if (size > 0) buf[0] = '\0';
        return -1;
    }
    time_t now = std::time(nullptr);
    auto date = qv::local_time_text(now, "%04Y_%m_%d");
    // Unlike the time texts, an unknown date has no substitute here and is an error.
    if (!date) {
        buf[0] = '\0';
        return -1;
    }
    std::uint32_t r = 0;
    // Replaces r completely, including a partly read value, and logs nothing.
    if (qv_random_bytes(&r, sizeof r) != 0) r = qvutil::pid_xor_time(now);
    // The low half selects the adjective and the high half the surname. For r = 0x00380102 the low
    // half is 258, so index 58, and the high half is 56: "peaceful_kelvin".
    const char* adjective = qvutil::kAdjectives[(r & 0xFFFFu) % 100];
    const char* surname = qvutil::kSurnames[(r >> 16) % 110];
    std::snprintf(buf, size, "%s_%s_%s", date->c_str(), adjective, surname);
    return 0;
}

std::optional<std::string> qv_friendly_name() {
    char buf[48];
    // With 48 bytes given, only an unknown local date can end here.
    if (qv_friendly_name(buf, sizeof buf) != 0) return std::nullopt;
    return std::string(buf);
}
