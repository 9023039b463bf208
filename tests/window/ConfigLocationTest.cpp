/*
 * Tests the choice of the configuration files' place as a table of facts against expected answers.
 * Each row of kPlaces becomes one run of the single parameterised test, which hands the row's
 * facts to ChooseConfigPlace and compares the folder, the file stem and the beside flag with the
 * row. The facts are literal strings and flags, so a case such as root writing to /usr/bin needs
 * neither root nor that folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/ConfigLocation.h"

namespace {

struct PlaceCase {
    const char* name;
    ConfigPlaceFacts facts;
    std::string folder;
    std::string stem;
    // True when the folder is the executable's own. The stem then follows the executable's file
    // name; in the rows with false it is the fixed "hopvane".
    bool beside;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlaceCase; without it a failure would print the raw bytes of the row.
void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigPlaceTable : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ConfigPlaceTable, ChoosesTheFolderAndName) {
    const PlaceCase& c = GetParam();
    const ConfigPlace place = ChooseConfigPlace(c.facts);
    EXPECT_EQ(place.folder, c.folder);
    EXPECT_EQ(place.stem, c.stem);
    EXPECT_EQ(place.besideExecutable, c.beside);
}

// The facts are positional: executable path, whether its folder is writable, XDG_CONFIG_HOME, HOME
// and, in one row, a flag for a folder of another user. For example "/opt/hop/hopvane-2.bin" in a
// writable folder gives "/opt/hop" and "hopvane-2", while "/usr/bin/hopvane-nightly" gives
// "/x/hopvane" and plain "hopvane".
const PlaceCase kPlaces[] = {
    {"WritableFolderKeepsFilesBesideTheExecutable",
     {"/opt/hop/hopvane", true, "/home/u/.cfg", "/home/u"}, "/opt/hop", "hopvane", true},
    {"BesideTheExecutableTheFilesTakeItsName",
     {"/opt/hop/hopvane-2.bin", true, "", "/home/u"}, "/opt/hop", "hopvane-2", true},
    {"ReadOnlyFolderUsesXdgConfigHome",
     {"/usr/bin/hopvane", false, "/home/u/.cfg", "/home/u"}, "/home/u/.cfg/hopvane", "hopvane", false},
    {"ReadOnlyFolderWithoutXdgUsesDotConfig",
     {"/usr/bin/hopvane", false, "", "/home/u"}, "/home/u/.config/hopvane", "hopvane", false},
    {"RelativeXdgConfigHomeIsIgnored",
     {"/usr/bin/hopvane", false, "cfg", "/home/u"}, "/home/u/.config/hopvane", "hopvane", false},
    {"TrailingSlashesOfXdgAreDropped",
     {"/usr/bin/hopvane", false, "/home/u/.cfg//", "/home/u"}, "/home/u/.cfg/hopvane", "hopvane", false},
    {"InTheConfigFolderTheNameIsFixed",
     {"/usr/bin/hopvane-nightly", false, "/x", "/home/u"}, "/x/hopvane", "hopvane", false},
    {"NeitherXdgNorHomeGivesNoFolder", {"/usr/bin/hopvane", false, "", ""}, "", "hopvane", false},
    {"ExecutableInTheRootFolder", {"/hopvane", true, "", ""}, "/", "hopvane", true},
    // Installed copies: root can write to the system folders, yet the
    // settings are the user's, not the installation's.
    {"UsrBinWritableForRootUsesTheConfigFolder",
     {"/usr/bin/hopvane", true, "/root/.cfg", "/root"}, "/root/.cfg/hopvane", "hopvane", false},
    {"UsrLocalBinWritableForRootUsesTheConfigFolder",
     {"/usr/local/bin/hopvane", true, "", "/root"}, "/root/.config/hopvane", "hopvane", false},
    {"ProgramFolderUnderUsrUsesTheConfigFolder",
     {"/usr/lib/hopvane/hopvane", true, "/x", "/root"}, "/x/hopvane", "hopvane", false},
    {"BinUsesTheConfigFolder", {"/bin/hopvane", true, "/x", "/root"}, "/x/hopvane", "hopvane", false},
    {"WritableFolderOfAnotherUserUsesTheConfigFolder",
     {"/srv/shared/hopvane", true, "/home/u/.cfg", "/home/u", true}, "/home/u/.cfg/hopvane", "hopvane", false},
    {"FolderThatOnlyLooksLikeASystemOneKeepsFilesBeside",
     {"/home/u/usr/bin/hopvane", true, "/x", "/home/u"}, "/home/u/usr/bin", "hopvane", true},
    {"FolderNamedUsrSomethingKeepsFilesBeside",
     {"/usrdata/hopvane", true, "/x", "/home/u"}, "/usrdata", "hopvane", true},
};

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Facts, ConfigPlaceTable, ::testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
