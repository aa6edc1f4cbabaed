// The OpenAPI description against the routes that really exist under /api/v1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "attachments/service.hpp"
#include "modules/registry.hpp"
#include "publicapi/api.hpp"
#include "publicapi/mcp.hpp"
#include "publicapi/openapi.hpp"
#include "storage/local.hpp"
#include "testing/database.hpp"
#include "testing/resource_stack.hpp"

namespace tw::publicapi {
namespace {

// "/api/v1/resources/:id" as OpenAPI writes it: "/api/v1/resources/{id}".
std::string templated(const std::string& pattern) {
  std::string out;
  bool param = false;
  // Each ':' becomes '{', and its brace is closed at the next '/'. For
  // "/api/v1/resources/:id/files/:fileId" the loop writes "/api/v1/resources/{id}/files/{fileId"
  // and the return adds the last "}".
  for (char c : pattern) {
    if (c == ':') {
      out += '{';
      param = true;
    } else if (c == '/' && param) {
      out += "}/";
      param = false;
    } else {
      out += c;
    }
  }
  // A pattern that ends in a parameter leaves param set, because no '/' came to close it.
  return param ? out + "}" : out;
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps a negative char from reaching std::tolower, which is undefined
  // for such values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(OpenAPITest, DescribesExactlyTheRoutesMounted) {
  testing::TempDir dir;
  auto db = testing::MigratedDatabase(dir);
  ASSERT_TRUE(db);
  testing::ResourceStack stack(*db, "local");
  storage::LocalBackend files((dir / "uploads").string());
  node::AttachmentAccessOverResources access(stack.service);
  attachments::Service attachmentService(stack.attachmentRepo, files, access, access);
  attachments::Handlers attachmentHandlers(attachmentService);
  auto registry = modules::Registry::New(Context::Background(), *db);
  ASSERT_TRUE(registry) << registry.error().message();
  modules::Store installed(*db, **registry);
  API api(stack.service, stack.templateService, attachmentHandlers, stack.attachmentRepo, installed, **registry,
          [](const std::string& id) -> Result<std::string> { return id; });
  MCP mcp;

  http::Router router;
  auto group = router.Root();
  api.Mount(group);
  api.MountDescription(group);
  mcp.Mount(group, router);

  std::set<std::string> mounted;
  for (const auto& route : router.Routes()) {
    // Lowercasing the method gives keys like "get /api/v1/resources/{id}", the same form the loop
    // below builds from the document's method names. Routes outside /api/v1/ are left out.
    if (route->pattern.starts_with("/api/v1/")) mounted.insert(lower(route->method) + " " + templated(route->pattern));
  }
  auto doc = nlohmann::json::parse(OpenAPIDocument());
  EXPECT_EQ(doc["openapi"], "3.1.0");
  std::set<std::string> described;
  for (const auto& [path, item] : doc["paths"].items()) {
    for (const auto& [method, op] : item.items()) {
      // A path item may hold a "parameters" array beside its operations; it is shared by them and
      // is not a method.
      if (method == "parameters") continue;
      described.insert(method + " " + path);
      EXPECT_TRUE(op.contains("responses")) << method << " " << path;
    }
  }
  EXPECT_EQ(described, mounted);
  // The count catches a loss on both sides at once, which equality alone would let pass. The 15
  // operations include three for /api/v1/mcp.
  EXPECT_EQ(mounted.size(), 15u);

  // Every reference names a component that is there.
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& v) {
    if (v.is_object()) {
      if (auto ref = v.find("$ref"); ref != v.end()) {
        // substr(1) drops the '#' of a local reference such as "#/components/schemas/Error",
        // leaving a JSON pointer from the document root.
        std::string pointer = ref->get<std::string>().substr(1);
        EXPECT_TRUE(doc.contains(nlohmann::json::json_pointer(pointer))) << pointer;
      }
      for (const auto& [k, inner] : v.items()) walk(inner);
    } else if (v.is_array()) {
      for (const auto& inner : v) walk(inner);
    }
  };
  walk(doc);
}

}  // namespace
}  // namespace tw::publicapi
