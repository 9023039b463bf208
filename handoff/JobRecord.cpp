#include "handoff/JobRecord.h"

void WriteJobTexts(JobRecord& r, const JobTexts& t) {
    WriteField(r.url, t.url);
    WriteField(r.referer, t.referer);
    WriteField(r.outFile, t.outFile);
    WriteField(r.outFolder, t.outFolder);
    WriteField(r.cookie, t.cookie);
    WriteField(r.comment, t.comment);
    WriteField(r.nameHint, t.nameHint);
}

JobTexts ReadJobTexts(const JobRecord& r) {
    return {ReadField(r.url),    ReadField(r.referer), ReadField(r.outFile),  ReadField(r.outFolder),
            ReadField(r.cookie), ReadField(r.comment), ReadField(r.nameHint)};
}
