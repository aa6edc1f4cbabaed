// Attachments through the API of a real node: uploads streamed into the store, downloads,
// field-bound replacement, the upload limit, malformed and abandoned uploads that must
// leave nothing behind, image variants, and the S3 backend.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "attachments/test_images.hpp"
#include "base/encoding.hpp"
#include "testing/node.hpp"
#include "testing/s3rver.hpp"

namespace tw::node {
namespace {

namespace fs = std::filesystem;
using testing::Browser;
using testing::HttpResponse;
using testing::RunningNode;
using Json = nlohmann::json;

// Sent as the templateId of every resource these tests create, with a url in its typeData.
const std::string kBookmark = "00000000-0000-4000-9000-000000000001";
// The boundary formBody writes and every default multipart Content-Type announces; cases that
// override the header can make the two disagree.
const std::string kBoundary = "----tw-test-7MA4YWxkTrZu0gW";

// One part of a multipart body. With isFile false it is a plain form value, sent with no filename
// and no Content-Type.
struct FormPart {
  std::string name, fileName, data;
  std::string contentType = "application/octet-stream";  // "" sends no Content-Type
  bool isFile = true;
};

// Builds a multipart/form-data body by hand. Each part opens with --boundary and a
// Content-Disposition naming the field, plus a filename for file parts. Its data follows a blank
// line and ends with CRLF, and the body closes with --boundary--. Tests cut bytes off this output
// to make malformed bodies.
std::string formBody(const std::vector<FormPart>& parts) {
  std::string out;
  for (const auto& p : parts) {
    out += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.isFile) out += "; filename=\"" + p.fileName + "\"";
    out += "\r\n";
    if (!p.contentType.empty() && p.isFile) out += "Content-Type: " + p.contentType + "\r\n";
    out += "\r\n" + p.data + "\r\n";
  }
  return out + "--" + kBoundary + "--\r\n";
}

// The field is always named "file", the part the upload route takes as the file.
FormPart file(std::string name, std::string data, std::string contentType = "application/octet-stream") {
  return FormPart{"file", std::move(name), std::move(data), std::move(contentType), true};
}
// A plain value has no file name and no Content-Type header.
FormPart value(std::string name, std::string data) { return FormPart{std::move(name), "", std::move(data), "", false}; }

class AttachmentsTest : public ::testing::Test {
 protected:
  // Every fixture starts a fresh node, with env as its environment. The owner registers and
  // creates "other" as a plain user, and that user then signs in, so each Browser holds its own
  // session cookie.
  explicit AttachmentsTest(std::map<std::string, std::string> env = {})
      : node_(std::make_unique<RunningNode>(std::move(env))), owner_(node_->url()), other_(node_->url()) {
    EXPECT_EQ(owner_.Post("/api/auth/register", R"({"username":"owner","password":"owner-password","displayName":"O"})")
                  .status,
              201);
    EXPECT_EQ(
        owner_.Post("/api/users", R"({"username":"other","password":"other-password","displayName":"X","role":"user"})")
            .status,
        201);
    EXPECT_EQ(other_.Post("/api/auth/login", R"({"username":"other","password":"other-password"})").status, 200);
  }

  // Resources are private unless a test asks otherwise; the new resource's id is returned.
  std::string createResource(Browser& b, const std::string& visibility = "private") {
    HttpResponse r = b.Post("/api/resources", Json{{"title", "With files"},
                                                   {"templateId", kBookmark},
                                                   {"visibility", visibility},
                                                   {"typeData", {{"url", "https://example.org"}}}}
                                                  .dump());
    EXPECT_EQ(r.status, 201) << r.body;
    return Json::parse(r.body)["id"];
  }

  // Posts bytes directly rather than through Browser so each test controls the body and the
  // Content-Type; an empty contentType sends none. The 180 s timeout leaves room for the 200 MiB
  // upload.
  HttpResponse upload(Browser& b, const std::string& resource, const std::string& body,
                      const std::string& contentType = "multipart/form-data; boundary=" + kBoundary) {
    std::vector<std::string> headers = {"X-Requested-With: XMLHttpRequest", "Cookie: auth_token=" + b.cookie};
    if (!contentType.empty()) headers.push_back("Content-Type: " + contentType);
    return testing::Fetch(testing::HttpRequest{"POST", node_->url() + "/api/resources/" + resource + "/files", headers,
                                               body, true, std::chrono::milliseconds(180000)});
  }
  // A failed upload yields a null Json, so later field checks fail instead of throwing.
  Json uploaded(Browser& b, const std::string& resource, const std::vector<FormPart>& parts) {
    HttpResponse r = upload(b, resource, formBody(parts));
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? Json::parse(r.body) : Json();
  }
  // query is appended verbatim, so it may be a query string such as "?width=10" or a subpath such
  // as "/size?scale=50".
  static std::string filePath(const std::string& resource, const std::string& id, const std::string& query = "") {
    return "/api/resources/" + resource + "/files/" + id + query;
  }

  fs::path uploads() const { return fs::path(node_->dataDir()) / "uploads"; }
  // Every file in the store, the hidden ones of unfinished saves included.
  std::vector<std::string> storedFiles() const {
    // Only file names are collected, across every subfolder, so tests can count files and spot one
    // name but not tell apart two equal names in different folders.
    std::vector<std::string> out;
    if (!fs::exists(uploads())) return out;
    for (const auto& e : fs::recursive_directory_iterator(uploads())) {
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    }
    return out;
  }
  int port() const { return std::stoi(node_->url().substr(node_->url().rfind(':') + 1)); }

  std::unique_ptr<RunningNode> node_;
  Browser owner_, other_;
};

TEST_F(AttachmentsTest, UploadListDownloadDelete) {
  const std::string res = createResource(owner_);
  // Kept so the end of the test can check that removing every file brings the hash back.
  const std::string hashBefore = Json::parse(owner_.Get("/api/resources/" + res).body)["contentHash"];

  // The plain value before the file is ignored; "hello, files" is 12 bytes, hence sizeBytes 12.
  Json a = uploaded(owner_, res, {value("note", "ignored"), file("notes.txt", "hello, files", "text/plain")});
  EXPECT_EQ(a["resourceId"], res);
  EXPECT_EQ(a["originalName"], "notes.txt");
  EXPECT_EQ(a["sizeBytes"], 12);
  EXPECT_EQ(a["mimeType"], "text/plain");
  EXPECT_FALSE(a.contains("fieldKey"));
  // The location in the store is never exposed through the API.
  EXPECT_FALSE(a.contains("storagePath"));
  EXPECT_EQ(a["contentHash"], "nNT2R+z1ynmXd1YaYbWx1UzpJ9gkcwRNCtzeMeTDYOY=");
  EXPECT_EQ(storedFiles().size(), 1u);
  // The resource's own content hash now covers the file.
  const std::string hashWith = Json::parse(owner_.Get("/api/resources/" + res).body)["contentHash"];
  EXPECT_NE(hashWith, hashBefore);

  // A part without a Content-Type is stored as octet-stream.
  Json b = uploaded(owner_, res, {file("data", std::string("\0\x01\x02", 3), "")});
  EXPECT_EQ(b["mimeType"], "application/octet-stream");

  HttpResponse list = owner_.Get("/api/resources/" + res + "/files");
  ASSERT_EQ(list.status, 200);
  Json items = Json::parse(list.body);
  ASSERT_EQ(items.size(), 2u);
  // The list is in upload order, and each entry equals the answer its upload gave.
  EXPECT_EQ(items[0], a);
  EXPECT_EQ(items[1], b);

  HttpResponse got = owner_.Get(filePath(res, a["id"]));
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "hello, files");
  EXPECT_EQ(got.Header("Content-Type"), "text/plain");
  EXPECT_EQ(got.Header("Content-Length"), "12");
  // Downloads are always sent as attachments under the original file name.
  EXPECT_EQ(got.Header("Content-Disposition"), "attachment; filename=\"notes.txt\"");
  // The :id segment is not consulted.
  const std::string elsewhere = createResource(owner_);
  // A file is found by its own id, so even another resource's path serves it.
  EXPECT_EQ(owner_.Get(filePath(elsewhere, b["id"])).body, std::string("\0\x01\x02", 3));

  // Another user may not touch a private resource's files; not found stays not found.
  EXPECT_EQ(other_.Get("/api/resources/" + res + "/files").status, 403);
  EXPECT_EQ(other_.Get(filePath(res, a["id"])).status, 403);
  EXPECT_EQ(other_.Do("DELETE", filePath(res, a["id"])).status, 403);
  EXPECT_EQ(upload(other_, res, formBody({file("x.txt", "x")})).status, 403);
  HttpResponse missing = owner_.Get(filePath(res, "00000000-0000-4000-8000-000000000000"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(Json::parse(missing.body), Json({{"error", "not found"}}));
  EXPECT_EQ(upload(owner_, "00000000-0000-4000-8000-000000000000", formBody({file("x.txt", "x")})).status, 404);

  EXPECT_EQ(owner_.Do("DELETE", filePath(res, a["id"])).status, 204);
  EXPECT_EQ(owner_.Do("DELETE", filePath(res, b["id"])).status, 204);
  // A deleted file's id answers 404 the second time.
  EXPECT_EQ(owner_.Do("DELETE", filePath(res, b["id"])).status, 404);
  EXPECT_EQ(owner_.Get("/api/resources/" + res + "/files").body, "[]");
  // With both files deleted, the store is empty and the resource's hash is back to its value
  // before the uploads.
  EXPECT_TRUE(storedFiles().empty());
  EXPECT_EQ(Json::parse(owner_.Get("/api/resources/" + res).body)["contentHash"], hashBefore);
}

TEST_F(AttachmentsTest, SharedResourcesAreReadableButNotWritable) {
  const std::string res = createResource(owner_, "shared");
  Json a = uploaded(owner_, res, {file("doc.txt", "shared text", "text/plain")});
  // On a shared resource, another user may read and list files, but deletes and uploads answer 403
  // and leave the store untouched.
  EXPECT_EQ(other_.Get(filePath(res, a["id"])).body, "shared text");
  EXPECT_EQ(other_.Get("/api/resources/" + res + "/files").status, 200);
  EXPECT_EQ(other_.Do("DELETE", filePath(res, a["id"])).status, 403);
  EXPECT_EQ(upload(other_, res, formBody({file("x.txt", "x")})).status, 403);
  EXPECT_EQ(storedFiles().size(), 1u);
}

TEST_F(AttachmentsTest, AFieldKeepsOneFileAndAReplacementDeletesTheOldOne) {
  const std::string res = createResource(owner_);
  // fieldKey given before the file binds the upload to the field "cover".
  Json first = uploaded(owner_, res, {value("fieldKey", "cover"), file("one.png", "first")});
  EXPECT_EQ(first["fieldKey"], "cover");
  auto firstFiles = storedFiles();
  ASSERT_EQ(firstFiles.size(), 1u);

  // The key may also follow the file in the form.
  Json second = uploaded(owner_, res, {file("two.png", "second"), value("fieldKey", "cover")});
  EXPECT_EQ(second["fieldKey"], "cover");
  // An empty fieldKey counts as none, so this file is loose and replaces nothing.
  Json loose = uploaded(owner_, res, {value("fieldKey", ""), file("three.txt", "loose")});
  EXPECT_FALSE(loose.contains("fieldKey"));

  Json items = Json::parse(owner_.Get("/api/resources/" + res + "/files").body);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], second["id"]);
  EXPECT_EQ(items[1]["id"], loose["id"]);
  EXPECT_EQ(owner_.Get(filePath(res, first["id"])).status, 404);
  auto now = storedFiles();
  EXPECT_EQ(now.size(), 2u);
  // The first upload's stored name is gone from the store.
  EXPECT_EQ(std::count(now.begin(), now.end(), firstFiles[0]), 0);

  // A replacement that fails leaves the field's file where it was.
  std::string broken = formBody({value("fieldKey", "cover"), file("bad.png", "never stored")});
  // Cutting 12 bytes removes the end of the closing boundary, the last 8 boundary characters plus
  // "--\r\n", so parsing fails after fieldKey has been read.
  broken.resize(broken.size() - 12);
  EXPECT_EQ(upload(owner_, res, broken).status, 400);
  // The failed replacement left the field's current file in place.
  EXPECT_EQ(owner_.Get(filePath(res, second["id"])).body, "second");
}

TEST_F(AttachmentsTest, TheLargestUploadIsAcceptedAndOneByteMoreIsNot) {
  const std::string res = createResource(owner_);
  // 209715200 bytes is 200 × 1024 × 1024, the largest upload accepted.
  std::string data(209715200, 'z');
  // Every 4093rd byte is changed so the payload is not one repeated byte.
  for (size_t i = 0; i < data.size(); i += 4093) data[i] = static_cast<char>(i);
  Json a = uploaded(owner_, res, {file("max.bin", data)});
  EXPECT_EQ(a["sizeBytes"], 209715200);
  // One byte more is refused with 413, and only the earlier file stays in the store.
  data.push_back('!');
  HttpResponse r = upload(owner_, res, formBody({file("over.bin", data)}));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(Json::parse(r.body), Json({{"error", "file exceeds maximum upload size"}}));
  EXPECT_EQ(storedFiles().size(), 1u);
  // The connection is not left in a state that breaks the next request.
  EXPECT_EQ(owner_.Get("/api/resources/" + res + "/files").status, 200);
}

TEST_F(AttachmentsTest, AnUploadFarOverTheLimitIsRefusedAfterSignIn) {
  const std::string res = createResource(owner_);
  // Announced far over the limit: refused before the body is read, and only once the
  // guards have passed.
  auto send = [&](const std::string& cookie) {
    std::vector<std::string> headers = {"X-Requested-With: XMLHttpRequest",
                                        "Content-Type: multipart/form-data; boundary=" + kBoundary};
    if (!cookie.empty()) headers.push_back("Cookie: auth_token=" + cookie);
    return testing::Fetch(testing::HttpRequest{"POST", node_->url() + "/api/resources/" + res + "/files", headers,
                                               formBody({file("big.bin", std::string(300 << 20, 'b'))}), true,
                                               std::chrono::milliseconds(60000)});
  };
  // Without a cookie the answer is 401, so sign-in is checked before the size.
  HttpResponse r = send("");
  EXPECT_EQ(r.status, 401) << r.error;
  r = send(owner_.cookie);
  // Signed in, the size check answers 413 with the JSON error, and nothing reaches the store.
  EXPECT_EQ(r.status, 413) << r.error;
  EXPECT_EQ(r.body, R"({"error":"file exceeds maximum upload size"})");
  EXPECT_EQ(storedFiles().size(), 0u);
}

TEST_F(AttachmentsTest, MalformedUploadsLeaveNoRowAndNoFile) {
  const std::string res = createResource(owner_);
  // A valid 300000-byte upload that the cases below cut or mislabel.
  const std::string good = formBody({file("a.bin", std::string(300000, 'a'))});
  struct Case {
    std::string name, body, contentType;
    std::string error;
  };
  // Each case pairs a broken body or Content-Type with the exact error text the node returns.
  const Case cases[] = {
      {"truncated body", good.substr(0, 200000), "multipart/form-data; boundary=" + kBoundary,
       "multipart: body ended before the closing boundary"},
      {"no closing boundary", good.substr(0, good.size() - kBoundary.size() - 6),
       "multipart/form-data; boundary=" + kBoundary, "multipart: body ended before the closing boundary"},
      {"missing boundary", good, "multipart/form-data", "multipart: no boundary in Content-Type"},
      {"invalid boundary", good, "multipart/form-data; boundary=\"a@b\"",
       "multipart: invalid boundary in Content-Type"},
      {"not a form", good, "application/json", "multipart: request Content-Type isn't multipart/form-data"},
      {"no Content-Type", good, "", "multipart: request Content-Type isn't multipart/form-data"},
      {"huge part header",
       "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + std::string(40000, 'n') +
           "\"\r\n\r\nx\r\n--" + kBoundary + "--\r\n",
       "multipart/form-data; boundary=" + kBoundary, "multipart: part header too large"},
      {"no file field", formBody({value("fieldKey", "cover")}), "multipart/form-data; boundary=" + kBoundary,
       "missing file field"},
      {"a file part without a file name", formBody({value("file", "just text")}),
       "multipart/form-data; boundary=" + kBoundary, "missing file field"},
      {"a huge field key", formBody({value("fieldKey", std::string(100000, 'k')), file("a", "b")}),
       "multipart/form-data; boundary=" + kBoundary, "multipart: form value too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = upload(owner_, res, c.body, c.contentType);
    EXPECT_EQ(r.status, 400);
    // An empty body is read as {} so a missing JSON answer shows as a mismatch rather than a parse
    // exception.
    EXPECT_EQ(Json::parse(r.body.empty() ? "{}" : r.body), Json({{"error", c.error}}));
  }
  // No failed case left a row or a file behind.
  EXPECT_EQ(owner_.Get("/api/resources/" + res + "/files").body, "[]");
  EXPECT_TRUE(storedFiles().empty());
}

TEST_F(AttachmentsTest, AClientLeavingMidUploadLeavesNothing) {
  const std::string res = createResource(owner_);
  // An 8 MiB body (8 << 20) that the loop only partly sends.
  const std::string body = formBody({file("big.bin", std::string(8 << 20, 'b'))});
  // 100 bytes stops inside the first part's headers, before any file data; 3 MiB stops midway
  // through the file data.
  for (size_t sent : {size_t{100}, size_t{3} << 20}) {
    SCOPED_TRACE(sent);
    // A raw socket lets the test stop mid-body and close the connection itself.
    int fd = testing::ConnectLoopback(port());
    ASSERT_GE(fd, 0);
    // The head announces the full Content-Length though only part of the body follows.
    std::string head = "POST /api/resources/" + res + "/files HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                       "X-Requested-With: XMLHttpRequest\r\nCookie: auth_token=" + owner_.cookie + "\r\n" +
                       "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n" +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::string partial = head + body.substr(0, sent);
    for (size_t off = 0; off < partial.size();) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
      // the test process.
      ssize_t n = ::send(fd, partial.data() + off, partial.size() - off, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      off += static_cast<size_t>(n);
    }
    // The pause lets the node receive the partial body, and start writing the file, before the
    // close.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(fd);
    // The node notices, drops the half-written file and writes no row.
    for (int i = 0; i < 100 && !storedFiles().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(storedFiles().empty());
  }
  EXPECT_EQ(owner_.Get("/api/resources/" + res + "/files").body, "[]");
  // Still serving.
  EXPECT_EQ(uploaded(owner_, res, {file("after.txt", "fine")})["sizeBytes"], 4);
}

TEST_F(AttachmentsTest, ImageVariants) {
  const std::string res = createResource(owner_);
  // A 1000 × 600 PNG; the cases below scale it down from these numbers.
  Json png = uploaded(owner_, res, {file("photo.v2.png", attachments::testimages::Png(1000, 600, true), "image/png")});
  // A 400 × 300 JPEG under an upper-case .JPEG name.
  Json jpg = uploaded(owner_, res, {file("camera.JPEG", attachments::testimages::Jpeg(400, 300), "image/jpeg")});
  const std::string svgText =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"><rect width="50" height="50"/></svg>)";
  Json svg = uploaded(owner_, res, {file("logo.svg", svgText, "image/svg+xml")});
  // The gif and the broken jpeg carry text, not images, so they test the fallback and decode
  // errors.
  Json gif = uploaded(owner_, res, {file("anim.gif", "GIF89a not really", "image/gif")});
  Json bad = uploaded(owner_, res, {file("broken.jpg", "this is no jpeg", "image/jpeg")});
  // The name is only an extension, to test how a new extension is added.
  Json dotted = uploaded(owner_, res, {file(".png", attachments::testimages::Png(10, 10, false), "image/png")});
  Json huge =
      uploaded(owner_, res, {file("huge.png", attachments::testimages::Blank(6000, 6000, ".png"), "image/png")});
  // An SVG that embeds a PNG through a data URI.
  const std::string embedding =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"><image width="9" height="9" href="data:image/png;base64,)" +
      Base64Encode(attachments::testimages::Png(1, 1, false)) + R"("/></svg>)";
  Json embeds = uploaded(owner_, res, {file("embeds.svg", embedding, "image/svg+xml")});
  // Past what a drawing may be to be held and drawn: served as stored, without variants.
  const std::string bigText =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10"><!--)" + std::string(8 << 20, '-') + "--></svg>";
  Json big = uploaded(owner_, res, {file("big.svg", bigText, "text/xml")});

  struct Case {
    std::string name, id, query;
    int status;
    std::string contentType, disposition;
    int width, height;
  };
  // Expected answers per query. " JPG " (the %20 are spaces) is read as jpg; width 300 keeps the
  // 1000:600 ratio, giving 300 × 180; scale=50 gives 500 × 300; height 150 of 400 × 300 gives 200
  // × 150, with .JPEG renamed .jpg. ".png" becomes ".png.jpg". The SVG's 200 × 100 view box at
  // height 50 rasterises to 100 × 50. 6000 × 6000 at width 6 gives 6 × 6. A width of 0 marks a
  // body that is not decoded.
  const Case cases[] = {
      {"png as a smaller jpeg", png["id"], "?format=%20JPG%20&width=300", 200, "image/jpeg",
       "attachment; filename=\"photo.v2.jpg\"", 300, 180},
      {"png at half its size", png["id"], "?scale=50", 200, "image/png", "attachment; filename=\"photo.v2.png\"", 500,
       300},
      {"jpeg asked as png stays jpeg", jpg["id"], "?format=png&height=150", 200, "image/jpeg",
       "attachment; filename=\"camera.jpg\"", 200, 150},
      {"name that is only an extension", dotted["id"], "?format=jpg", 200, "image/jpeg",
       "attachment; filename=\".png.jpg\"", 10, 10},
      {"svg unchanged whatever the width", svg["id"], "?width=999", 200, "image/svg+xml",
       "attachment; filename=\"logo.svg\"", 0, 0},
      {"svg rasterised", svg["id"], "?format=png&height=50", 200, "image/png", "attachment; filename=\"logo.png\"", 100,
       50},
      {"gif falls back to the plain file", gif["id"], "?format=png&width=10", 200, "image/gif",
       "attachment; filename=\"anim.gif\"", 0, 0},
      {"a width that does not parse is no variant", png["id"], "?width=abc", 200, "image/png",
       "attachment; filename=\"photo.v2.png\"", 0, 0},
      {"reduced a thousand times", huge["id"], "?width=6", 200, "image/png", "attachment; filename=\"huge.png\"", 6, 6},
      {"drawing embedding an image delivered as it is", embeds["id"], "?width=9", 200, "image/svg+xml",
       "attachment; filename=\"embeds.svg\"", 0, 0},
      {"large drawing falls back to the plain file", big["id"], "?format=png", 200, "text/xml",
       "attachment; filename=\"big.svg\"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = owner_.Get(filePath(res, c.id, c.query));
    ASSERT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), c.contentType);
    EXPECT_EQ(r.Header("Content-Disposition"), c.disposition);
    // Only cases that expect a raster image decode the body to check its size.
    if (c.width) {
      auto d = attachments::testimages::Decode(r.body);
      EXPECT_EQ(d.width, c.width);
      EXPECT_EQ(d.height, c.height);
    }
  }
  // Each fallback serves the stored bytes unchanged.
  EXPECT_EQ(owner_.Get(filePath(res, svg["id"], "?width=999")).body, svgText);
  EXPECT_EQ(owner_.Get(filePath(res, gif["id"], "?format=png")).body, "GIF89a not really");
  EXPECT_EQ(owner_.Get(filePath(res, embeds["id"], "?width=9")).body, embedding);
  EXPECT_EQ(owner_.Get(filePath(res, big["id"], "?format=png")).body, bigText);

  struct SizeCase {
    std::string name, id, query;
    int status;
    Json body;
  };
  // The /size route gives the bytes, width and height a variant would have, or the same 400
  // errors. Width 100000 on 1000 × 600 asks for 100000 × 60000, past 8192 a side. A null body
  // means only the status is checked.
  const SizeCase sizes[] = {
      {"own size", png["id"], "", 200, Json()},
      {"scaled", png["id"], "?scale=50", 200, Json()},
      {"svg view box", svg["id"], "?width=5", 200, Json({{"bytes", svgText.size()}, {"width", 200}, {"height", 100}})},
      {"gif", gif["id"], "", 400, Json({{"error", "attachments: file type does not support image conversion"}})},
      {"corrupt jpeg", bad["id"], "", 400, Json({{"error", "attachments: image cannot be decoded"}})},
      {"oversize", png["id"], "?width=100000", 400,
       Json({{"error", "attachments: requested image size 100000x60000 too large (at most 8192 pixels a side)"}})},
      {"drawing embedding an image", embeds["id"], "?format=png", 400,
       Json({{"error", "attachments: drawing cannot be converted: it embeds an image"}})},
      {"large drawing", big["id"], "", 400,
       Json({{"error", "attachments: file type does not support image conversion"}})},
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.name);
    HttpResponse r = owner_.Get(filePath(res, c.id, "/size" + c.query));
    ASSERT_EQ(r.status, c.status) << r.body;
    if (!c.body.is_null()) {
      EXPECT_EQ(Json::parse(r.body), c.body);
    }
  }
  Json own = Json::parse(owner_.Get(filePath(res, png["id"], "/size")).body);
  EXPECT_EQ(own["width"], 1000);
  EXPECT_EQ(own["height"], 600);
  Json half = Json::parse(owner_.Get(filePath(res, png["id"], "/size?scale=50")).body);
  EXPECT_EQ(half["width"], 500);
  EXPECT_EQ(half["height"], 300);
  // The reported bytes equal the length of the variant actually served for the same query.
  EXPECT_EQ(half["bytes"], owner_.Get(filePath(res, png["id"], "?scale=50")).body.size());

  // Bad images and oversized requests answer 400 on the download route too.
  EXPECT_EQ(owner_.Get(filePath(res, bad["id"], "?width=10")).status, 400);
  // A height of 9000 on a 1000 × 600 image asks for more than 8192 a side, so the download route
  // refuses it too.
  EXPECT_EQ(owner_.Get(filePath(res, png["id"], "?height=9000")).status, 400);
  // And the node is still there.
  EXPECT_EQ(owner_.Get(filePath(res, png["id"], "?width=10")).status, 200);
}

TEST_F(AttachmentsTest, PurgingATrashedResourceReleasesItsFiles) {
  const std::string res = createResource(owner_), kept = createResource(owner_);
  uploaded(owner_, res, {file("a.txt", "only on the purged one")});
  uploaded(owner_, res, {value("fieldKey", "doc"), file("b.txt", "also")});
  uploaded(owner_, kept, {file("c.txt", "on another resource")});
  ASSERT_EQ(storedFiles().size(), 3u);
  // Deleting a resource moves it to the trash, so its files stay in the store.
  ASSERT_EQ(owner_.Do("DELETE", "/api/resources/" + res).status, 204);
  EXPECT_EQ(storedFiles().size(), 3u);  // the trash keeps them
  HttpResponse purged = owner_.Do("DELETE", "/api/trash/" + res);
  if (purged.status == 404) GTEST_SKIP() << "this build has no purge route";
  EXPECT_EQ(purged.status, 204) << purged.body;
  // Purging removes the purged resource's two files, and only those.
  EXPECT_EQ(storedFiles().size(), 1u);
  EXPECT_EQ(Json::parse(owner_.Get("/api/resources/" + kept + "/files").body).size(), 1u);
}

// A node killed mid-upload leaves the hidden files of its unfinished saves, and one killed
// between storing a file and writing its row leaves a file nothing names; the next start
// removes both before it serves, and nothing else.
TEST_F(AttachmentsTest, ARestartClearsWhatAKilledNodeLeftInTheStore) {
  // One resource stays live and the other is trashed before the kill; both files must survive the
  // restart.
  const std::string res = createResource(owner_), trashed = createResource(owner_);
  Json kept = uploaded(owner_, res, {file("kept.txt", "still here after the crash")});
  uploaded(owner_, trashed, {file("in-trash.txt", "the trash keeps its files")});
  ASSERT_EQ(owner_.Do("DELETE", "/api/resources/" + trashed).status, 204);
  const fs::path store = uploads();
  // Maps each regular file's path relative to the store to its size, keeping only hidden names
  // (starting with ".") or only the others.
  auto files = [&store](bool hidden) {
    std::map<std::string, uintmax_t> out;
    for (const auto& e : fs::recursive_directory_iterator(store)) {
      std::string name = e.path().filename().string();
      if (e.is_regular_file() && name.starts_with(".") == hidden)
        out[fs::relative(e.path(), store).string()] = e.file_size();
    }
    return out;
  };
  const std::map<std::string, uintmax_t> stored = files(false);
  ASSERT_EQ(stored.size(), 2u);

  // Three uploads of 64 MiB, each stopped part-way by the kill.
  const std::string body = formBody({file("big.bin", std::string(64 << 20, 'b'))});
  std::vector<int> sockets;
  for (int i = 0; i < 3; ++i) {
    int fd = testing::ConnectLoopback(port());
    ASSERT_GE(fd, 0);
    sockets.push_back(fd);
    std::string partial = "POST /api/resources/" + res + "/files HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          "X-Requested-With: XMLHttpRequest\r\nCookie: auth_token=" + owner_.cookie + "\r\n" +
                          "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n" +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 4 << 20);
    for (size_t off = 0; off < partial.size();) {
      ssize_t n = ::send(fd, partial.data() + off, partial.size() - off, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      off += static_cast<size_t>(n);
    }
  }
  // Kill once every upload has part of its file on disk.
  auto underway = [&] {
    auto partial = files(true);
    return partial.size() == 3 &&
           std::all_of(partial.begin(), partial.end(), [](const auto& f) { return f.second >= (1u << 20); });
  };
  for (int i = 0; i < 600 && !underway(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(underway());
  // SIGKILL stops the node with no shutdown step, leaving the hidden files behind; the sockets
  // close only afterwards.
  node_->process().Kill(SIGKILL);
  node_->process().Wait();
  for (int fd : sockets) ::close(fd);
  const std::map<std::string, uintmax_t> leftovers = files(true);
  ASSERT_EQ(leftovers.size(), 3u);

  // A file stored just before a kill, its row never written; and files of another kind.
  const std::string orphan = "ab3c1d2e-5f60-4a7b-8c9d-0e1f2a3b4c5d";
  fs::create_directories(store / "ab");
  fs::create_directories(store / "notes");
  testing::WriteFile(store / "ab" / orphan, std::string(1000, 'o'));
  const std::vector<fs::path> others = {store / "README", store / "ab" / "readme.txt", store / "notes" / orphan};
  for (const fs::path& p : others) testing::WriteFile(p, "not the store's");
  // The expected total counts the orphan's 1000 bytes plus every partial file, which makes four
  // files in the log line.
  uintmax_t bytes = 1000;
  for (const auto& [name, size] : leftovers) bytes += size;

  const std::unique_ptr<RunningNode> killed = std::move(node_);
  // The new node starts on the killed node's data directory.
  node_ = std::make_unique<RunningNode>(std::map<std::string, std::string>{{"NODE_DATA_DIR", killed->dataDir()}});
  EXPECT_NE(node_->process().Stderr().find("storage: removed 4 file(s) left by interrupted uploads from " +
                                           store.string() + " (" + std::to_string(bytes) + " bytes)"),
            std::string::npos)
      << node_->process().Stderr();
  EXPECT_TRUE(files(true).empty());
  // The non-hidden files now number the two stored files plus the three foreign ones, since the
  // orphan is gone.
  EXPECT_EQ(files(false).size(), stored.size() + others.size());
  for (const auto& [name, size] : stored) EXPECT_TRUE(fs::exists(store / name)) << name;
  for (const fs::path& p : others) EXPECT_EQ(testing::ReadFile(p), "not the store's") << p;

  Browser owner(node_->url());
  // The old session cookie still signs in after the restart.
  owner.cookie = owner_.cookie;
  EXPECT_EQ(owner.Get(filePath(res, kept["id"])).body, "still here after the crash");
  // The trashed resource's file was not treated as unnamed: restoring the resource brings it back
  // with its content.
  EXPECT_EQ(owner.Post("/api/trash/" + trashed + "/restore").status, 204);
  Json restored = Json::parse(owner.Get("/api/resources/" + trashed + "/files").body);
  EXPECT_EQ(restored.size(), 1u);
  if (restored.size() == 1) {
    EXPECT_EQ(owner.Get(filePath(trashed, restored[0]["id"])).body, "the trash keeps its files");
  }
  // The restarted node stores files as before.
  EXPECT_EQ(uploaded(owner, res, {file("after.txt", "fine")})["sizeBytes"], 4);
  node_.reset();  // before the data directory it runs on goes with `killed`
}

// Stored files no row names go only from a folder that can hold nothing but this node's
// files; from any other, only saves abandoned for a day.
TEST(AttachmentsStore, UnnamedFilesGoOnlyFromTheNodesOwnFolder) {
  const std::string orphan = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";
  // Names shaped like hidden in-progress saves; only stale is aged past one day below.
  const std::string stale = "." + orphan + ".a1b2c3d4e5f6.tmp", fresh = "." + orphan + ".0a0b0c0d0e0f.tmp";
  struct Case {
    std::string name;
    bool viaMove;  // the folder is where the node moved its store, not FILE_STORAGE_PATH
    bool own;
  } cases[] = {{"a folder given by FILE_STORAGE_PATH", false, false},
               {"the folder the store was moved to", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const fs::path data = tmp / "data", store = tmp / "files";
    fs::create_directories(data);
    fs::create_directories(store / "5e");
    for (const std::string& name : {orphan, stale, fresh}) testing::WriteFile(store / "5e" / name, "left over");
    // Backdating by 25 h makes stale older than a day, while fresh keeps the current time.
    fs::last_write_time(store / "5e" / stale, fs::file_time_type::clock::now() - std::chrono::hours(25));
    std::map<std::string, std::string> env = {{"NODE_DATA_DIR", data.string()}};
    if (c.viaMove) {
      // storage_settings.json with localPath makes the folder the node's own store; the other case
      // names it only through FILE_STORAGE_PATH.
      testing::WriteFile(data / "storage_settings.json", Json{{"localPath", store.string()}}.dump());
    } else {
      env["FILE_STORAGE_PATH"] = store.string();
    }
    RunningNode node(env);
    // The stale save goes in both cases. fresh and the orphan go only from the node's own folder,
    // and otherwise a log line reports them kept.
    EXPECT_FALSE(fs::exists(store / "5e" / stale));
    EXPECT_EQ(fs::exists(store / "5e" / fresh), !c.own);
    EXPECT_EQ(fs::exists(store / "5e" / orphan), !c.own);
    const std::string kept = "storage: kept 1 stored file(s) no attachment names: " + store.string();
    EXPECT_EQ(node.process().Stderr().find(kept) != std::string::npos, !c.own) << node.process().Stderr();
  }
}

TEST(AttachmentsS3, UploadDownloadDeleteThroughTheBucket) {
  std::string skip;
  auto server = testing::S3rver::Start(false, &skip);
  // Without a local S3 server the test is skipped, with the reason Start gave.
  if (!server) GTEST_SKIP() << skip;
  RunningNode node({{"STORAGE_BACKEND", "s3"},
                    {"S3_ENDPOINT", server->endpoint()},
                    {"S3_BUCKET", "node-files"},
                    {"S3_ACCESS_KEY", testing::S3rver::kAccessKey},
                    {"S3_SECRET_KEY", testing::S3rver::kSecretKey},
                    {"S3_USE_SSL", "false"},
                    {"S3_PATH_STYLE", "true"}});
  Browser b(node.url());
  ASSERT_EQ(
      b.Post("/api/auth/register", R"({"username":"owner","password":"owner-password","displayName":"O"})").status,
      201);
  HttpResponse created =
      b.Post("/api/resources",
             Json{{"title", "t"}, {"templateId", kBookmark}, {"typeData", {{"url", "https://example.org"}}}}.dump());
  ASSERT_EQ(created.status, 201);
  std::string res = Json::parse(created.body)["id"];
  std::string data(12 << 20, 'q');  // more than one part of a multipart upload
  // Every 999th byte is set to i % 251 so the payload is not uniform.
  for (size_t i = 0; i < data.size(); i += 999) data[i] = static_cast<char>(i % 251);
  HttpResponse up =
      testing::Fetch(testing::HttpRequest{"POST",
                                          node.url() + "/api/resources/" + res + "/files",
                                          {"X-Requested-With: XMLHttpRequest", "Cookie: auth_token=" + b.cookie,
                                           "Content-Type: multipart/form-data; boundary=" + kBoundary},
                                          formBody({file("big.bin", data)}),
                                          true,
                                          std::chrono::milliseconds(120000)});
  ASSERT_EQ(up.status, 201) << up.body;
  std::string id = Json::parse(up.body)["id"];
  HttpResponse got = testing::Fetch(testing::HttpRequest{"GET",
                                                         node.url() + "/api/resources/" + res + "/files/" + id,
                                                         {"Cookie: auth_token=" + b.cookie},
                                                         "",
                                                         false,
                                                         std::chrono::milliseconds(120000)});
  ASSERT_EQ(got.status, 200);
  // EXPECT_TRUE keeps a failure from printing 12 MiB twice, as EXPECT_EQ would.
  EXPECT_TRUE(got.body == data);
  // s3rver keeps each object as a file named after its key, with metadata files beside it.
  auto objects = [&] {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(server->dataDir()) / "node-files")) {
      // Only files ending in "._S3rver_object" count, which leaves the metadata files out.
      n += e.is_regular_file() && e.path().filename().string().ends_with("._S3rver_object");
    }
    return n;
  };
  EXPECT_EQ(objects(), 1);
  EXPECT_EQ(b.Do("DELETE", "/api/resources/" + res + "/files/" + id).status, 204);
  // Deleting the attachment removes its object from the bucket.
  EXPECT_EQ(objects(), 0);
}

}  // namespace
}  // namespace tw::node
