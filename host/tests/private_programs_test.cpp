#include <gtest/gtest.h>

#include <fstream>

#include "platform/private_programs.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;
using lumora::testing::TempDir;

namespace {

// An installed tree: bin/lumora-desktop and libexec/lumora-desktop/<name>.
struct Tree {
  TempDir tmp;
  fs::path host() const { return tmp.path() / "usr/bin/lumora-desktop"; }
  fs::path helper(const std::string& name) const { return tmp.path() / "usr/libexec/lumora-desktop" / name; }
  void put(const fs::path& file, fs::perms perms) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, perms);
  }
};

TEST(PrivateProgramsTest, TheCopyInThePrivateFolderElseTheBareName) {
  Tree t;
  t.put(t.host(), fs::perms::owner_all);
  const fs::path dir = "../libexec/lumora-desktop";

  // Nothing shipped beside the host (a development build): the search path decides.
  EXPECT_EQ(lumora::program_beside(t.host(), dir, "powershell"), "powershell");

  t.put(t.helper("powershell"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(lumora::program_beside(t.host(), dir, "powershell"), "powershell") << "not executable";

  fs::permissions(t.helper("powershell"), fs::perms::owner_all);
  EXPECT_EQ(lumora::program_beside(t.host(), dir, "powershell"), t.helper("powershell").string());

  // A folder of that name is no program.
  fs::create_directories(t.helper("folder"));
  EXPECT_EQ(lumora::program_beside(t.host(), dir, "folder"), "folder");

  // A relative host location says nothing about where it was installed.
  EXPECT_EQ(lumora::program_beside("lumora-desktop", dir, "powershell"), "powershell");
}

TEST(PrivateProgramsTest, ATestBinaryHasNoPrivateFolder) {
  // The runner's tests put their fake on PATH; the build tree must not shadow it.
  EXPECT_EQ(lumora::private_program("powershell"), "powershell");
}

}  // namespace
