#include "StandInRecord.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// "ref" becomes "3:ref" and a newline; an empty text becomes "0:" and a newline.
void Put(std::ostream& out, const std::string& text) {
    out << text.size() << ':' << text << '\n';
}

bool Get(std::istream& in, std::string* text) {
    std::size_t n = 0;
    char colon = 0;
    // The number skips leading white space, but get() does not, so the colon must follow the
    // digits directly.
    if (!(in >> n) || !in.get(colon) || colon != ':') return false;
    text->assign(n, '\0');
    if (n && !in.read(text->data(), static_cast<std::streamsize>(n))) return false;
    // The closing newline checks the length: a wrong count lands on some other byte and the read
    // fails.
    return in.get() == '\n';
}

bool GetNumber(std::istream& in, std::size_t* n) {
    std::string s;
    if (!Get(in, &s)) return false;
    *n = std::stoul(s);
    return true;
}

}  // namespace

bool WriteStandInRecord(const std::string& path, const StandInRecord& r) {
    std::ostringstream out;
    Put(out, std::to_string(r.args.size()));
    for (const auto& a : r.args) Put(out, a);
    Put(out, std::to_string(r.streams.size()));
    for (const auto& s : r.streams) Put(out, s);
    Put(out, std::to_string(r.openDescriptors.size()));
    for (int fd : r.openDescriptors) Put(out, std::to_string(fd));
    Put(out, r.ownSession ? "1" : "0");
    Put(out, r.outcome);
    Put(out, std::to_string(r.jobs.size()));
    // The seven texts of a job have no count of their own; this list and the one in
    // ReadStandInRecord must keep the same order.
    for (const auto& j : r.jobs)
        for (const std::string* t : {&j.url, &j.referer, &j.outFile, &j.outFolder, &j.cookie, &j.comment, &j.nameHint})
            Put(out, *t);
    // Written whole and then renamed, so a reader never sees half of it.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream file(tmp, std::ios::binary);
        file << out.str();
        // Flushing before the rename lets a failed write return while the file at path is still
        // the old one.
        if (!file.flush()) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// On false, *r may already be partly filled, so use it only after true.
bool ReadStandInRecord(const std::string& path, StandInRecord* r) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::size_t n = 0;
    if (!GetNumber(in, &n)) return false;
    r->args.resize(n);
    for (auto& a : r->args)
        if (!Get(in, &a)) return false;
    if (!GetNumber(in, &n)) return false;
    r->streams.resize(n);
    for (auto& s : r->streams)
        if (!Get(in, &s)) return false;
    if (!GetNumber(in, &n)) return false;
    r->openDescriptors.clear();
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t fd = 0;
        if (!GetNumber(in, &fd)) return false;
        r->openDescriptors.push_back(static_cast<int>(fd));
    }
    std::string session;
    if (!Get(in, &session) || !Get(in, &r->outcome)) return false;
    r->ownSession = session == "1";
    if (!GetNumber(in, &n)) return false;
    r->jobs.resize(n);
    for (auto& j : r->jobs)
        for (std::string* t : {&j.url, &j.referer, &j.outFile, &j.outFolder, &j.cookie, &j.comment, &j.nameHint})
            if (!Get(in, t)) return false;
    return true;
}
