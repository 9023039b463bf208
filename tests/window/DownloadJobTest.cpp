// A download's job fixed from the window's texts: where its file goes and
// under which name, and that later edits of the fields change neither.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "FormFixture.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "downloads/DownloadJob.h"
#include "downloads/SequencerState.h"

namespace fs = std::filesystem;

namespace {

// One row of the table: the first four members go into the job's fields, the last four are what
// must come out. Rows fill it by position, and neighbouring strings swapped by mistake would still
// compile, so keep the order when adding a member.
struct JobCase {
    std::string name;
    std::string outfile;
    std::string outFolder;
    bool folderFromJob;
    std::string folder;  // expected
    std::string fileName;
    bool nameGiven;
    std::string path;
};

void PrintTo(const JobCase& c, std::ostream* os) {
    *os << c.name;
}

class JobFromFieldsTable : public ::testing::TestWithParam<JobCase> {};

TEST_P(JobFromFieldsTable, ResolvesFolderAndName) {
    const JobCase& c = GetParam();
    JobFields fields;
    fields.url = "http://h/x.bin";
    fields.outfile = c.outfile;
    fields.outFolder = c.outFolder;
    fields.folderFromJob = c.folderFromJob;
    const TDownloadJob job = JobFromFields(fields);
    EXPECT_EQ(job.folder, c.folder);
    EXPECT_EQ(job.name, c.fileName);
    EXPECT_EQ(job.nameGiven, c.nameGiven);
    // A row without a name has no path to compare and leaves it empty, so OutputPath is asked just
    // for jobs whose name is set.
    if (!c.fileName.empty()) {
        EXPECT_EQ(OutputPath(job), c.path);
    }
}

// The two rows with "/abs/y.bin" differ in folderFromJob. When it is false the path is split into
// "/abs" and "y.bin" and "/dl" is ignored; when it is true "/job" stays the folder and the result
// is "/job/y.bin".
INSTANTIATE_TEST_SUITE_P(
    Fields, JobFromFieldsTable,
    ::testing::Values(
        JobCase{"RelativeNameGoesIntoTheFolder", "y.bin", "/dl", false, "/dl", "y.bin", true, "/dl/y.bin"},
        JobCase{"FolderOfARelativeNameIsDropped", "sub/y.bin", "/dl", false, "/dl", "y.bin", true,
                "/dl/y.bin"},
        JobCase{"FolderTextIsJoinedUnchanged", "y.bin", "/dl/", false, "/dl/", "y.bin", true, "/dl//y.bin"},
        JobCase{"AbsoluteNameSplitsIntoItsFolder", "/abs/y.bin", "/dl", false, "/abs", "y.bin", true,
                "/abs/y.bin"},
        JobCase{"AbsoluteNameInTheRootKeepsItsPath", "/y.bin", "/dl", false, "/", "y.bin", true, "/y.bin"},
        JobCase{"JobFolderWinsOverAnAbsoluteName", "/abs/y.bin", "/job", true, "/job", "y.bin", true,
                "/job/y.bin"},
        JobCase{"EmptyNameIsLeftToBeDerived", "", "/dl", false, "/dl", "", false, ""},
        JobCase{"NameEndingInASlashIsLeftToBeDerived", "sub/", "/dl", false, "/dl", "", false, ""}),
    [](const ::testing::TestParamInfo<JobCase>& info) { return info.param.name; });

}  // namespace

class FixedJob : public FormTest {};

TEST_F(FixedJob, FieldsEditedAfterTheStartChangeNeitherFileNorHistory) {
    const std::string asked = dir + "/asked";
    form->ComboBox1.SetItems({QStringLiteral("http://h/old.bin")});
    form->ComboBox1.SetText(QStringLiteral("http://h/running.bin"));
    form->edOutfile.SetText(QStringLiteral("running.bin"));
    form->edOutFolder.SetText(From8Bit(asked));
    form->Downloads().readyForNext = 0;  // a download runs
    // The texts are taken over here, so this has to stand between the first set of edits and the
    // second; moved below them, the job would be fixed from the typed values.
    form->FixCurrentJob();

    form->ComboBox1.SetText(QStringLiteral("http://h/typed.bin"));
    form->edOutfile.SetText(QStringLiteral("typed.bin"));
    form->edOutFolder.SetText(From8Bit(dir + "/typed"));
    GiveBody(asked, "body", 4);  // opened in the folder fixed at the start
    form->FinishDownload();
    form->Downloads().readyForNext = 1;

    EXPECT_EQ(ReadFile(asked + "/running.bin"), "body");
    // The folder typed later must not even be created, which shows that the end of the download
    // does not read the field again.
    EXPECT_FALSE(fs::exists(dir + "/typed"));
    EXPECT_EQ(form->Downloads().lastFolder, asked);
    // The whole file is compared, so neither the list's old entry nor the URL typed later may
    // appear beside the one that ran.
    EXPECT_EQ(ReadFile(mruPath), "http://h/running.bin\n");
}
