#include "platform/AvLibraries.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace {

constexpr int kLibs = 4;

// The sonames of the headers we are built against: a library of another major version has
// another binary interface.
const char* g_files[kLibs] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

// What cannot be done without each, for the message when it cannot be loaded.
const char* const kNeededFor[kLibs] = {
    "compressed formats, other sample rates and listening back",
    "other sample rates and listening back",
    "compressed formats and listening back",
    "listening back",
};

std::mutex g_lock;
AvFunctions g_functions;
enum class State { NotTried, Loaded, Failed };
State g_state[kLibs] = {};
std::string g_error[kLibs];
void* g_handle[kLibs] = {};
int g_users[kLibs] = {};     // live AvUse holding each library
bool g_kept[kLibs] = {};     // asked for by AvLoad: loaded for good

int Index(AvLib lib) { return static_cast<int>(lib); }

// Opens one library (its prerequisites are loaded) and fills its part of the table.
bool LoadOne(AvLib lib) {
    const int i = Index(lib);
    if (g_state[i] != State::NotTried) return g_state[i] == State::Loaded;
    g_state[i] = State::Failed;
    // Local: the libraries' symbols never stand in for anyone else's.
    void* handle = dlopen(g_files[i], RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        g_error[i] = why != nullptr ? why : std::string(g_files[i]) + ": cannot be loaded";
    } else {
        AvFunctions found;
        std::string missing;
#define MIVALTO_AV_RESOLVE(l, name)                                                       \
    if (AvLib::l == lib) {                                                                \
        found.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));           \
        if (found.name == nullptr && missing.empty()) missing = #name;                    \
    }
        MIVALTO_AV_FUNCTIONS(MIVALTO_AV_RESOLVE)
#undef MIVALTO_AV_RESOLVE
        if (!missing.empty()) {
            g_error[i] = std::string(g_files[i]) + ": no function " + missing;
            dlclose(handle);
        } else {
#define MIVALTO_AV_TAKE(l, name) \
    if (AvLib::l == lib) g_functions.name = found.name;
            MIVALTO_AV_FUNCTIONS(MIVALTO_AV_TAKE)
#undef MIVALTO_AV_TAKE
            g_handle[i] = handle;
            g_state[i] = State::Loaded;
            return true;
        }
    }
    std::fprintf(stderr, "mivalto: cannot load %s (%s): %s need it\n", g_files[i], g_error[i].c_str(), kNeededFor[i]);
    return false;
}

// Closes a loaded library and clears its part of the table.
void CloseOne(AvLib lib) {
    const int i = Index(lib);
#define MIVALTO_AV_CLEAR(l, name) \
    if (AvLib::l == lib) g_functions.name = nullptr;
    MIVALTO_AV_FUNCTIONS(MIVALTO_AV_CLEAR)
#undef MIVALTO_AV_CLEAR
    dlclose(g_handle[i]);
    g_handle[i] = nullptr;
    g_state[i] = State::NotTried;
}

// `lib` and the libraries it builds on, each after the ones it calls.
int Chain(AvLib lib, AvLib* chain) {
    int n = 0;
    switch (lib) {
    case AvLib::Util: chain[n++] = AvLib::Util; break;
    case AvLib::Swresample: chain[n++] = AvLib::Util; chain[n++] = AvLib::Swresample; break;
    case AvLib::Codec: chain[n++] = AvLib::Util; chain[n++] = AvLib::Codec; break;
    case AvLib::Format: chain[n++] = AvLib::Util; chain[n++] = AvLib::Codec; chain[n++] = AvLib::Format; break;
    }
    return n;
}

// Loads the chain of `lib`; g_lock held.
bool LoadChain(AvLib lib, std::string* error) {
    AvLib chain[3];
    const int n = Chain(lib, chain);
    for (int k = 0; k < n; ++k) {
        if (!LoadOne(chain[k])) {
            if (error != nullptr) *error = g_error[Index(chain[k])];
            return false;
        }
    }
    return true;
}

}  // namespace

bool AvLoad(AvLib lib, std::string* error) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!LoadChain(lib, error)) return false;
    AvLib chain[3];
    const int n = Chain(lib, chain);
    for (int k = 0; k < n; ++k) g_kept[Index(chain[k])] = true;
    return true;
}

AvUse::AvUse(AvLib lib) : lib_(lib) {
    std::lock_guard<std::mutex> hold(g_lock);
    // Counted even when loading fails, so the destructor's release matches.
    AvLib chain[3];
    const int n = Chain(lib, chain);
    for (int k = 0; k < n; ++k) ++g_users[Index(chain[k])];
    ok_ = LoadChain(lib, &error_);
}

AvUse::~AvUse() {
    std::lock_guard<std::mutex> hold(g_lock);
    AvLib chain[3];
    const int n = Chain(lib_, chain);
    for (int k = 0; k < n; ++k) --g_users[Index(chain[k])];
    // The ones that call others first.
    for (AvLib l : {AvLib::Format, AvLib::Codec, AvLib::Swresample, AvLib::Util}) {
        const int i = Index(l);
        if (g_state[i] == State::Loaded && g_users[i] == 0 && !g_kept[i]) CloseOne(l);
    }
}

const AvFunctions& Av() { return g_functions; }

const char* AvLibraryFile(AvLib lib) { return g_files[Index(lib)]; }

bool AvLibraryLoaded(AvLib lib) {
    void* handle = dlopen(g_files[Index(lib)], RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

void AvLibraryFileForTest(AvLib lib, const char* file) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_files[Index(lib)] = file;
}
