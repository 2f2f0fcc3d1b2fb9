// The bundle metadata that selvane carries in its section __info_plist, taken out
// of the built executable: with objcopy from the ELF section on Linux, from
// __TEXT,__info_plist of the Mach-O file on Apple.
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "macho_section.h"
#include "process.h"

namespace {

#if defined(__APPLE__)
// On Apple the section comes straight from the Mach-O bytes in memory, so no file is written. A
// missing section becomes an empty string, which the test reports as a failure.
std::string extractSection(const std::string& executable, const std::string&) {
  return test_support::machoSection(test_support::readFile(executable), "__TEXT", "__info_plist")
      .value_or("");
}
#else
// Elsewhere objcopy dumps only the __info_plist section as raw bytes into out, which is then read
// back. A failing objcopy is recorded as a test failure, but the read still happens.
std::string extractSection(const std::string& executable, const std::string& out) {
  test_support::RunOptions objcopy;
  objcopy.args = {"-O", "binary", "--only-section=__info_plist", executable, out};
  const test_support::RunResult r = test_support::runProcess(OBJCOPY, objcopy);
  EXPECT_EQ(r.status, 0) << OBJCOPY << " on " << executable << ": " << r.err;
  return test_support::readFile(out);
}
#endif

// The dictionary's entries in order: key, then the value's element.
std::vector<std::pair<std::string, std::string>> entries(const std::string& plist) {
  std::vector<std::pair<std::string, std::string>> found;
  // Group 1 is the key text and group 2 is the whole value element. Only string, true and false
  // values match, so a key with any other kind of value is skipped, and so is text containing '<'.
  const std::regex entry(R"(<key>([^<]*)</key>\s*(<string>[^<]*</string>|<true/>|<false/>))");
  for (auto it = std::sregex_iterator(plist.begin(), plist.end(), entry); it != std::sregex_iterator();
       ++it) {
    // Matches come in document order, so order is kept: <key>LSUIElement</key>\n<true/> gives
    // {"LSUIElement", "<true/>"}.
    found.emplace_back((*it)[1], (*it)[2]);
  }
  return found;
}

class BundleMetadata : public testing::TestWithParam<const char*> {};

TEST_P(BundleMetadata, PropertyListKeyForKey) {
  test_support::TempDir dir;
  const std::string plist = extractSection(GetParam(), dir.file("Info.plist"));
  ASSERT_FALSE(plist.empty()) << "no section __info_plist";

  // rfind at position 0 only tests for a prefix, so the declaration must be the very first bytes.
  EXPECT_EQ(plist.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << plist;
  EXPECT_NE(plist.find("<plist version=\"1.0\">\n<dict>"), std::string::npos) << plist;
  EXPECT_NE(plist.find("</dict>\n</plist>"), std::string::npos) << plist;
  const std::vector<std::pair<std::string, std::string>> expected{
      {"CFBundleIdentifier", "<string>app.orlessa.selvane</string>"},
      {"CFBundleName", "<string>selvane</string>"},
      {"CFBundleExecutable", "<string>selvane</string>"},
      {"CFBundleVersion", "<string>1.0</string>"},
      {"CFBundlePackageType", "<string>APPL</string>"},
      {"NSSpeechRecognitionUsageDescription",
       "<string>Orlessa uses speech recognition to transcribe dictated notes.</string>"},
      {"NSMicrophoneUsageDescription",
       "<string>Orlessa uses the microphone to capture dictated notes.</string>"},
      {"LSBackgroundOnly", "<true/>"},
      {"LSUIElement", "<true/>"},
  };
  // Comparing whole vectors checks count, order and each exact value element, so an extra, missing
  // or reordered key fails.
  EXPECT_EQ(entries(plist), expected);
}

// Both executables get the same checks. Index 0 is named selvane and any other index
// selvane_scripted.
INSTANTIATE_TEST_SUITE_P(Executables, BundleMetadata, testing::Values(SELVANE, SELVANE_SCRIPTED),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return info.index == 0 ? std::string("selvane") : std::string("selvane_scripted");
                         });

}  // namespace
