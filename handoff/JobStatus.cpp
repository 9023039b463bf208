/*
 * Turns wait requests and job statuses into text and back, and hashes a job's texts into the key
 * that a request carries. Each record is a run of lines, a key, a space and an escaped value,
 * which Line writes and Fields splits into a map. The parsers then pick their keys from that map,
 * so line order does not matter and unknown keys are ignored. A missing or malformed required
 * value makes the whole parse return nothing.
 */
#include "handoff/JobStatus.h"

#include <charconv>
#include <map>
#include <string_view>

namespace {

struct PhaseWord {
    JobPhase phase;
    const char* word;
};

// Formatting and parsing both use this table: a phase without an entry gets no phase line, and
// ParseJobStatus then refuses the record.
constexpr PhaseWord kPhaseWords[] = {
    {JobPhase::Waiting, "waiting"},     {JobPhase::Running, "running"}, {JobPhase::Paused, "paused"},
    {JobPhase::Finished, "finished"},   {JobPhase::Failed, "failed"},   {JobPhase::Cancelled, "cancelled"},
};

// Newlines end a line of the record, so they must not appear raw in a value; backslashes are
// doubled so that Unescape can tell them from an escape.
std::string Escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Goes left to right and consumes each escape as a pair, so two backslashes before an n give one
// backslash and an n, not a newline. A lone backslash at the very end is kept.
std::string Unescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        ++i;
        out += value[i] == 'n' ? '\n' : value[i];
    }
    return out;
}

// Only the value is escaped: a key must hold no space or newline, or Fields would split it
// wrongly.
void Line(std::string& out, const char* key, std::string_view value) {
    out += key;
    out += ' ';
    out += Escape(value);
    out += '\n';
}

// The record's keys and their unescaped values; the last of a key wins.
std::map<std::string, std::string> Fields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without its newline still counts.
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        // The first space ends the key, so values may hold spaces; a line without one is skipped.
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos)
            fields[std::string(line.substr(0, space))] = Unescape(line.substr(space + 1));
        at = end + 1;
    }
    return fields;
}

template <typename Number>
bool ReadNumber(const std::map<std::string, std::string>& fields, const char* key, Number* out) {
    const auto at = fields.find(key);
    if (at == fields.end()) return false;
    const std::string& s = at->second;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), *out);
    // The whole value must be the number: "12x", an empty value or one out of range fails. *out
    // may already be changed by then (12 for "12x"), so callers drop the result on failure.
    return error == std::errc() && end == s.data() + s.size();
}

}  // namespace

// The checksum takes no part, so jobs that differ only in it share a key.
std::uint64_t JobKey(const JobTexts& job) {
    // FNV-1a over each text's length and bytes, so no two lists of texts
    // run together into one.
    std::uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (const std::string* text :
         {&job.url, &job.referer, &job.outFile, &job.outFolder, &job.cookie, &job.comment, &job.nameHint}) {
        // The length goes in first, low byte first: "ab", "c" and "a", "bc" join to the same
        // letters but differ in their lengths.
        for (int shift = 0; shift < 64; shift += 8) mix(static_cast<unsigned char>(text->size() >> shift));
        for (const char c : *text) mix(static_cast<unsigned char>(c));
    }
    return hash;
}

std::string FormatWaitRequest(const WaitRequest& request) {
    std::string out;
    Line(out, "posted", std::to_string(request.postedNs));
    Line(out, "job", std::to_string(request.jobKey));
    return out;
}

std::optional<WaitRequest> ParseWaitRequest(const std::string& text) {
    const auto fields = Fields(text);
    WaitRequest request;
    if (!ReadNumber(fields, "posted", &request.postedNs) || !ReadNumber(fields, "job", &request.jobKey))
        return std::nullopt;
    return request;
}

std::string FormatJobStatus(const JobStatus& status) {
    std::string out;
    for (const PhaseWord& p : kPhaseWords)
        if (p.phase == status.phase) Line(out, "phase", p.word);
    Line(out, "bytes", std::to_string(status.bytes));
    Line(out, "total", std::to_string(status.total));
    Line(out, "speed", std::to_string(status.speed));
    // An empty path or reason gets no line; the parser then leaves that member as it was
    // constructed.
    if (!status.path.empty()) Line(out, "path", status.path);
    if (!status.reason.empty()) Line(out, "reason", status.reason);
    return out;
}

std::optional<JobStatus> ParseJobStatus(const std::string& text) {
    const auto fields = Fields(text);
    const auto phase = fields.find("phase");
    if (phase == fields.end()) return std::nullopt;
    JobStatus status;
    bool known = false;
    for (const PhaseWord& p : kPhaseWords) {
        if (phase->second != p.word) continue;
        status.phase = p.phase;
        known = true;
    }
    if (!known) return std::nullopt;
    // Figures are optional; one that is there must be sound.
    for (auto [key, field] : {std::pair{"bytes", &status.bytes}, {"total", &status.total}, {"speed", &status.speed}})
        if (fields.count(key) && !ReadNumber(fields, key, field)) return std::nullopt;
    if (const auto at = fields.find("path"); at != fields.end()) status.path = at->second;
    if (const auto at = fields.find("reason"); at != fields.end()) status.reason = at->second;
    return status;
}
