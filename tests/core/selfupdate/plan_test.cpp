/*
 * Checks how a catalog release record becomes an update plan. planFromCatalog rejects a null or
 * incomplete record and otherwise copies its fields verbatim, leaving trimming and case folding to
 * readers such as normalizedChannel and isArchiveURL. The tests also cover the stable-channel
 * rule, archive detection from the URL path, the running executable's path, and the round trip of
 * the optional Signature through the catalog codec.
 */
#include "core/selfupdate/plan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/catalog/codec.h"
#include "core/catalog/model.h"

namespace tamsel::selfupdate {
namespace {

catalog::Release release(std::string version, std::string url, std::string sha) {
  catalog::Release r;
  r.Version = std::move(version);
  r.URL = std::move(url);
  r.SHA256 = std::move(sha);
  return r;
}

// A blank-only digest or URL is refused like an empty one, so those fields are trimmed before the
// emptiness test.
TEST(PlanFromCatalog, NeedsAUsableRecord) {
  EXPECT_FALSE(planFromCatalog(nullptr));
  struct Case {
    const char* version;
    const char* url;
    const char* sha;
  } cases[] = {
      {"1.2.0", "https://h/c.exe", ""},
      {"1.2.0", "https://h/c.exe", "   "},
      {"", "https://h/c.exe", "ab"},
      {"1.2.0", " ", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + "|" + c.url + "|" + c.sha);
    auto r = release(c.version, c.url, c.sha);
    EXPECT_FALSE(planFromCatalog(&r));
  }
}

TEST(PlanFromCatalog, CopiesFieldsUnchanged) {
  // Archive is true although the extension is upper case and followed by a query string, and
  // normalizedChannel trims and lower-cases " Beta" to "beta".
  auto r = release(" v1.2.0 ", " https://h/pkg/Client.ZIP?x=1 ", "ABC ");
  r.Size = 42;
  r.Notes = "修复";
  r.Channel = " Beta";
  r.Force = true;
  auto plan = planFromCatalog(&r);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->Version, " v1.2.0 ");
  EXPECT_EQ(plan->URL, " https://h/pkg/Client.ZIP?x=1 ");
  EXPECT_EQ(plan->SHA256, "ABC ");
  EXPECT_EQ(plan->Size, 42);
  EXPECT_EQ(plan->Notes, "修复");
  EXPECT_EQ(plan->Channel, " Beta");
  EXPECT_TRUE(plan->Archive);
  EXPECT_EQ(plan->normalizedChannel(), "beta");
}

// Only the URL's path decides. A .zip named in the query or fragment does not count, .zip.exe does
// not count, and text that is not a URL never counts.
TEST(IsArchiveURL, LooksOnlyAtThePath) {
  struct Case {
    const char* url;
    bool archive;
  } cases[] = {
      {"https://h/a/client.zip", true},
      {"https://h/a/CLIENT.ZIP", true},
      {"  http://h:8080/client.zip  ", true},
      {"https://h/client.exe", false},
      {"https://h/client.exe?file=client.zip", false},
      {"https://h/client.exe#client.zip", false},
      {"https://h/client.zip.exe", false},
      {"not a url.zip", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isArchiveURL(c.url), c.archive);
  }
}

TEST(ChannelRule, OnlyTheStableChannelApplies) {
  struct Case {
    const char* channel;
    bool applies;
  } cases[] = {{"", true}, {"  ", true}, {" Stable ", true}, {"STABLE", true}, {"beta", false}, {"stable-next", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    updatePlan plan;
    plan.Channel = c.channel;
    EXPECT_EQ(appliesToThisClient(plan), c.applies);
  }
  EXPECT_EQ(normalizedChannel(std::nullopt), "stable");
}

TEST(SelfExePath, NamesThisTestProgram) {
  std::string path = selfExePath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(std::filesystem::path(path).is_absolute());
  // Holds only while the test binary is named selfupdate_test.
  EXPECT_EQ(std::filesystem::path(path).filename(), "selfupdate_test");
}

// The signature is an optional field of the release record: read from the document, carried into
// the plan, and written back only when present so that catalogs without it keep their exact text.
TEST(PlanFromCatalog, SignatureTravelsFromTheDocument) {
  const std::string doc =
      R"({"Version":1,"Categories":[],"Tools":[],"Release":{"Version":"1.2.0","URL":"https://h/c.exe",)"
      R"("SHA256":"ab","Signature":"c2ln"}})";
  auto parsed = catalog::parseCatalog(doc, 1);
  ASSERT_TRUE(parsed) << parsed.error().message;
  auto plan = planFromCatalog(parsed->Release.get());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->Signature, "c2ln");
  // The serializer writes the field with ": " spacing, and the search depends on that exact form.
  EXPECT_NE(catalog::serializeCatalog(*parsed).find("\"Signature\": \"c2ln\""), std::string::npos);

  catalog::Snapshot unsigned_;
  unsigned_.Release = std::make_shared<catalog::Release>(release("1.2.0", "https://h/c.exe", "ab"));
  // A release without a signature serializes with no Signature key at all.
  EXPECT_EQ(catalog::serializeCatalog(unsigned_).find("Signature"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::selfupdate
