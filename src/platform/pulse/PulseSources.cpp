/*
 * Turns PulseAudio's asynchronous source queries and settings into blocking calls that return
 * plain values. Each call puts a small query struct on its own stack, hands it to the server
 * request as userdata and waits in Await. A trampoline fills the struct and signals the
 * connection, and the result is read after that. Listing and single lookup share one trampoline,
 * the two setters another.
 */
#include "platform/pulse/PulseSources.h"

namespace mivalto::pulse {

namespace {

struct SourceQuery {
    PulseConnection* connection;
    std::vector<PulseSource> sources;
};

PulseSource FromInfo(const pa_source_info& i) {
    PulseSource s;
    s.name = i.name ? i.name : "";
    s.description = i.description && *i.description ? i.description : s.name;
    s.monitor = i.monitor_of_sink != PA_INVALID_INDEX;
    s.volume = i.volume;
    s.spec = i.sample_spec;
    s.configuredLatency = i.configured_latency;
    // ports may be null when a source has none, so the count, the array and the entry are all
    // checked.
    for (uint32_t p = 0; p < i.n_ports && i.ports && i.ports[p]; ++p) {
        const pa_source_port_info& port = *i.ports[p];
        s.ports.push_back({port.name ? port.name : "",
                           port.description && *port.description ? port.description : (port.name ? port.name : ""),
                           port.type});
        // active_port points at one of the entries in ports, so comparing pointers yields the
        // index; without a match activePort stays -1.
        if (i.active_port == i.ports[p]) s.activePort = static_cast<int>(p);
    }
    return s;
}

// Called with eol 0 for each source, then once with a nonzero eol at the end or on an error. Only
// that last call signals, so the waiter does not wake to a half-filled list.
void SourceInfoTrampoline(pa_context*, const pa_source_info* i, int eol, void* userdata) {
    auto* q = static_cast<SourceQuery*>(userdata);
    if (eol == 0 && i) q->sources.push_back(FromInfo(*i));
    if (eol != 0) q->connection->Signal();
}

struct SuccessQuery {
    PulseConnection* connection;
    bool success = false;
};

void SuccessTrampoline(pa_context*, int success, void* userdata) {
    auto* q = static_cast<SuccessQuery*>(userdata);
    q->success = success != 0;
    q->connection->Signal();
}

}  // namespace

std::optional<std::vector<PulseSource>> ListSources(PulseConnection& c) {
    SourceQuery q{&c, {}};
    PulseConnection::Lock lock(c);
    if (!c.Await(lock, pa_context_get_source_info_list(c.context(), &SourceInfoTrampoline, &q), kServerTimeout)) {
        return std::nullopt;
    }
    return std::move(q.sources);
}

std::optional<PulseSource> GetSource(PulseConnection& c, const std::string& name) {
    SourceQuery q{&c, {}};
    PulseConnection::Lock lock(c);
    // An unknown name also ends the wait, with an error eol and no entry, so the empty list has to
    // be tested as well.
    if (!c.Await(lock, pa_context_get_source_info_by_name(c.context(), name.c_str(), &SourceInfoTrampoline, &q),
                 kServerTimeout) ||
        q.sources.empty()) {
        return std::nullopt;
    }
    return std::move(q.sources.front());
}

bool SetSourcePort(PulseConnection& c, const std::string& source, const std::string& port) {
    SuccessQuery q{&c};
    PulseConnection::Lock lock(c);
    // Await only tells that the reply came; whether the server accepted the change is in
    // q.success, read after it.
    return c.Await(lock,
                   pa_context_set_source_port_by_name(c.context(), source.c_str(), port.c_str(), &SuccessTrampoline, &q),
                   kServerTimeout) &&
           q.success;
}

bool SetSourceVolume(PulseConnection& c, const std::string& source, const pa_cvolume& volume) {
    SuccessQuery q{&c};
    PulseConnection::Lock lock(c);
    return c.Await(lock,
                   pa_context_set_source_volume_by_name(c.context(), source.c_str(), &volume, &SuccessTrampoline, &q),
                   kServerTimeout) &&
           q.success;
}

std::string CutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte cut off, and it exists because the text is longer than maxBytes.
    // For the bytes 61 C3 A9 and maxBytes 2, end moves from A9 back to C3 and only 61 is kept.
    size_t end = maxBytes;
    // Back up over continuation bytes (10xxxxxx) to the start of the character that crosses.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace mivalto::pulse
