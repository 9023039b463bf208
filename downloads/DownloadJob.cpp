/*
 * Splits the window's texts into a job's folder and name, and joins the two again into the path
 * written to.
 */
#include "downloads/DownloadJob.h"

#include "downloads/OutputFile.h"


TDownloadJob JobFromFields(const JobFields& fields) {
    TDownloadJob job;
    job.url = fields.url;
    job.referer = fields.referer;
    job.cookie = fields.cookie;
    job.comment = fields.comment;
    job.useComment = fields.useComment;
    if (fields.folderFromJob || !HasDrivePart(fields.outfile)) {
        job.folder = fields.outFolder.empty() ? fields.defaultFolder : fields.outFolder;
        job.name = FileNamePart(fields.outfile);
    } else {
        const std::size_t slash = fields.outfile.rfind('/');
        // "/data/a.iso" gives "/data" and "a.iso"; in "/a.iso" the slash is at 0 with nothing
        // before it, so the root is set outright.
        job.folder = slash == 0 ? "/" : fields.outfile.substr(0, slash);
        job.name = fields.outfile.substr(slash + 1);
        job.folderFromOutfile = true;
    }
    // An Outfile such as "/data/" leaves the name empty, so it counts as not given.
    job.nameGiven = !job.name.empty();
    return job;
}

std::string OutputPath(const TDownloadJob& job) {
    // The root as an Outfile's own folder gives "/name", as it was typed.
    if (job.folderFromOutfile && job.folder == "/") return "/" + job.name;
    return job.folder + "/" + job.name;
}
