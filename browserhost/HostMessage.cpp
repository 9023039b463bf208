/*
 * Turns one message body into a checked request and builds the JSON answers. ParseHostMessage
 * settles a ping first, then copies the known keys into the job's texts by way of kFields, and
 * last checks what concerns the job as a whole. The first rule broken ends the parsing with a
 * Refused request that carries just the reason.
 */
#include "browserhost/HostMessage.h"

#include <nlohmann/json.hpp>

#include "handoff/JobTextCheck.h"

namespace {

using Json = nlohmann::json;

// One row per key taken from the message: where its text goes and which limits it must keep. A new
// key needs a row here and a member in JobTexts.
struct Field {
    const char* key;  // in the message
    std::string JobTexts::*text;
    std::size_t maxBytes;  // the slot field's size less its terminating zero
    bool headerValue;      // sent as a request header
};

const Field kFields[] = {
    {"url", &JobTexts::url, sizeof(JobRecord::url) - 1, false},
    {"referrer", &JobTexts::referer, sizeof(JobRecord::referer) - 1, true},
    {"cookies", &JobTexts::cookie, sizeof(JobRecord::cookie) - 1, true},
    {"filename", &JobTexts::nameHint, sizeof(JobRecord::nameHint) - 1, false},
    {"folder", &JobTexts::outFolder, sizeof(JobRecord::outFolder) - 1, false},
};

bool IsWebUrl(const std::string& url) {
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos || colon + 3 == url.size()) return false;
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return scheme == "http" || scheme == "https";
}

HostRequest Refused(std::string why) {
    HostRequest request;
    request.error = std::move(why);
    return request;
}

// Answers never carry texts of the message, but an error text is escaped
// whatever it holds rather than thrown over.
std::string Dump(const Json& answer) {
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

HostRequest ParseHostMessage(std::string_view body) {
    // The parser also refuses text that is not UTF-8.
    const Json message = Json::parse(body, nullptr, false);
    if (message.is_discarded()) return Refused("the message is not valid JSON");
    if (!message.is_object()) return Refused("the message is not a JSON object");

    const auto ping = message.find("ping");
    // A boolean true is required: {"ping": 1} is read as a job and refused for its missing url.
    if (ping != message.end() && *ping == true) {
        HostRequest request;
        request.kind = HostRequest::Kind::Ping;
        return request;
    }

    HostRequest request;
    for (const Field& f : kFields) {
        const auto value = message.find(f.key);
        if (value == message.end() || value->is_null()) continue;
        if (!value->is_string()) return Refused(std::string(f.key) + " is not a string");
        const std::string& text = value->get_ref<const std::string&>();
        // Counted in bytes of UTF-8, not characters, since the slot's fields are sized in bytes.
        if (text.size() > f.maxBytes)
            return Refused(std::string(f.key) + " is longer than " + std::to_string(f.maxBytes) + " bytes");
        if (f.headerValue && !IsSafeHeaderValue(text))
            return Refused(std::string(f.key) + " holds a CR, LF or NUL byte");
        if (text.find('\0') != std::string::npos) return Refused(std::string(f.key) + " holds a NUL byte");
        request.job.*f.text = text;
    }
    // The lookup comes first because operator[] on a const object must not be given a missing key.
    if (message.find("url") == message.end() || message["url"].is_null()) return Refused("url is missing");
    if (!IsWebUrl(request.job.url)) return Refused("url is not an http or https URL");
    if (!request.job.outFolder.empty() && request.job.outFolder[0] != '/')
        return Refused("folder is not an absolute path");
    // Set last: until each check has passed, the request keeps its default kind, Refused.
    request.kind = HostRequest::Kind::Job;
    return request;
}

std::string JobTakenAnswer() {
    return Dump(Json{{"ok", true}});
}

std::string PingAnswer(std::string_view version) {
    return Dump(Json{{"ok", true}, {"version", version}});
}

std::string ErrorAnswer(std::string_view why) {
    return Dump(Json{{"ok", false}, {"error", why}});
}
