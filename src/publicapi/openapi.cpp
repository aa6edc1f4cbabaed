/*
 * Keeps the OpenAPI 3.1 description of /api/v1 as one constant JSON text and hands it out two
 * ways. OpenAPIDocument returns it to code such as the test. API::Description sends it as the body
 * of GET /api/v1/openapi.json, which MountDescription registers on the group it is given. Nothing
 * is built from the routes at run time, so each route added, removed or changed under /api/v1 has
 * to be written into the text by hand. The test also checks that every $ref resolves inside the
 * text, so a renamed component must be renamed in each reference too.
 */
#include "publicapi/openapi.hpp"

#include "http/response.hpp"
#include "publicapi/api.hpp"

namespace tw::publicapi {
namespace {

// Kept beside the routes it describes; a test compares its paths and methods with the
// routes Mount registers.
constexpr std::string_view kDocument = R"json({
  "openapi": "3.1.0",
  "info": {
    "title": "Tarnwick node public API",
    "version": "1",
    "description": "Scripts and agents act for one user with an API key (Authorization: Bearer twk_…), limited to the key's modules that the user has installed. A resource outside that scope answers 404, exactly as one that does not exist. A read-only key may only use GET and HEAD. Secret fields read back as \"••••••••\"; sending that mask back keeps the stored value. Resources whose template has a password field can be read, never created or changed here."
  },
  "servers": [{"url": "/"}],
  "security": [{"apiKey": []}],
  "paths": {
    "/api/v1/openapi.json": {
      "get": {
        "operationId": "getDescription",
        "summary": "This document",
        "security": [],
        "responses": {"200": {"description": "The OpenAPI description", "content": {"application/json": {"schema": {"type": "object"}}}}}
      }
    },
    "/api/v1/me": {
      "get": {
        "operationId": "getMe",
        "summary": "The key and the modules it reaches",
        "responses": {
          "200": {"description": "The key", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Me"}}}},
          "401": {"$ref": "#/components/responses/Unauthorized"}
        }
      }
    },
    "/api/v1/templates": {
      "get": {
        "operationId": "listTemplates",
        "summary": "The templates in scope",
        "responses": {
          "200": {"description": "Templates in the template list's order", "content": {"application/json": {"schema": {"type": "array", "items": {"$ref": "#/components/schemas/Template"}}}}},
          "401": {"$ref": "#/components/responses/Unauthorized"}
        }
      }
    },
    "/api/v1/resources": {
      "get": {
        "operationId": "listResources",
        "summary": "Resources in scope, newest first",
        "parameters": [
          {"name": "module", "in": "query", "schema": {"type": "string"}, "description": "Only this module's templates"},
          {"name": "templateId", "in": "query", "schema": {"type": "string"}, "description": "Only this template"},
          {"name": "tag", "in": "query", "schema": {"type": "array", "items": {"type": "string"}}, "style": "form", "explode": true, "description": "Tags (a tag also matches its sub-tags)"},
          {"name": "tagMode", "in": "query", "schema": {"type": "string", "enum": ["any", "all"], "default": "any"}},
          {"name": "q", "in": "query", "schema": {"type": "string"}, "description": "Search text"},
          {"name": "limit", "in": "query", "schema": {"type": "integer", "minimum": 1, "maximum": 200, "default": 200}},
          {"name": "offset", "in": "query", "schema": {"type": "integer", "minimum": 0, "default": 0}}
        ],
        "responses": {
          "200": {"description": "A page of resources", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/ResourcePage"}}}},
          "401": {"$ref": "#/components/responses/Unauthorized"}
        }
      },
      "post": {
        "operationId": "createResource",
        "summary": "Create a resource",
        "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/CreateRequest"}}}},
        "responses": {
          "201": {"description": "The new resource", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Resource"}}}},
          "400": {"$ref": "#/components/responses/BadRequest"},
          "401": {"$ref": "#/components/responses/Unauthorized"},
          "403": {"$ref": "#/components/responses/Forbidden"}
        }
      }
    },
    "/api/v1/resources/{id}": {
      "parameters": [{"$ref": "#/components/parameters/ResourceID"}],
      "get": {
        "operationId": "getResource",
        "summary": "One resource",
        "responses": {
          "200": {"description": "The resource", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Resource"}}}},
          "401": {"$ref": "#/components/responses/Unauthorized"},
          "404": {"$ref": "#/components/responses/NotFound"}
        }
      },
      "patch": {
        "operationId": "updateResource",
        "summary": "Change a resource; members left out keep their values",
        "requestBody": {"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/UpdateRequest"}}}},
        "responses": {
          "200": {"description": "The changed resource", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Resource"}}}},
          "400": {"$ref": "#/components/responses/BadRequest"},
          "401": {"$ref": "#/components/responses/Unauthorized"},
          "403": {"$ref": "#/components/responses/Forbidden"},
          "404": {"$ref": "#/components/responses/NotFound"}
        }
      },
      "delete": {
        "operationId": "deleteResource",
        "summary": "Move a resource to the trash",
        "responses": {
          "204": {"description": "Moved to the trash"},
          "401": {"$ref": "#/components/responses/Unauthorized"},
          "403": {"$ref": "#/components/responses/Forbidden"},
          "404": {"$ref": "#/components/responses/NotFound"}
        }
      }
    },
    "/api/v1/resources/{id}/files": {
      "parameters": [{"$ref": "#/components/parameters/ResourceID"}],
      "get": {
        "operationId": "listFiles",
        "summary": "The resource's attachments",
        "responses": {
          "200": {"description": "Attachments", "content": {"application/json": {"schema": {"type": "array", "items": {"$ref": "#/components/schemas/Attachment"}}}}},
          "401": {"$ref": "#/components/responses/Unauthorized"},
          "404": {"$ref": "#/components/responses/NotFound"}
        }
      },
      "post": {
        "operationId": "uploadFile",
        "summary": "Attach a file",
        "requestBody": {"required": true, "content": {"multipart/form-data": {"schema": {"type": "object", "required": ["file"], "properties": {"file": {"type": "string", "contentMediaType": "application/octet-stream"}, "fieldKey": {"type": "string", "description": "The file or image field the file fills"}}}}}},
        "responses": {
          "201": {"description": "The attachment", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Attachment"}}}},
          "400": {"$ref": "#/components/responses/BadRequest"},
          "401": {"$ref": "#/components/responses/Unauthorized"},
          "403": {"$ref": "#/components/responses/Forbidden"},
          "404": {"$ref": "#/components/responses/NotFound"},
          "413": {"description": "The file is too large", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}}
        }
      }
    },
    "/api/v1/resources/{id}/files/{fileId}": {
      "parameters": [
        {"$ref": "#/components/parameters/ResourceID"},
        {"name": "fileId", "in": "path", "required": true, "schema": {"type": "string"}, "description": "An attachment of the resource"}
      ],
      "get": {
        "operationId": "downloadFile",
        "summary": "The file's bytes, or an image variant",
        "parameters": [
          {"name": "format", "in": "query", "schema": {"type": "string", "enum": ["jpg", "jpeg", "png"]}},
          {"name": "scale", "in": "query", "schema": {"type": "integer"}},
          {"name": "width", "in": "query", "schema": {"type": "integer"}},
          {"name": "height", "in": "query", "schema": {"type": "integer"}}
        ],
        "responses": {
          "200": {"description": "The file", "content": {"application/octet-stream": {"schema": {"type": "string", "contentMediaType": "application/octet-stream"}}}},
          "401": {"$ref": "#/components/responses/Unauthorized"},
          "404": {"$ref": "#/components/responses/NotFound"}
        }
      },
      "delete": {
        "operationId": "deleteFile",
        "summary": "Remove an attachment",
        "responses": {
          "204": {"description": "Removed"},
          "401": {"$ref": "#/components/responses/Unauthorized"},
          "403": {"$ref": "#/components/responses/Forbidden"},
          "404": {"$ref": "#/components/responses/NotFound"}
        }
      }
    },
    "/api/v1/mcp": {
      "post": {
        "operationId": "mcp",
        "summary": "Model Context Protocol endpoint (Streamable HTTP, JSON-RPC 2.0)",
        "description": "Tools to search, list, read, create, update and trash resources and to list templates, in the key's scope. A read-only key is offered only the reading tools.",
        "requestBody": {"required": true, "content": {"application/json": {"schema": {"type": "object"}}}},
        "responses": {
          "200": {"description": "A JSON-RPC response", "content": {"application/json": {"schema": {"type": "object"}}}},
          "202": {"description": "A notification was accepted"},
          "400": {"description": "Not a JSON-RPC message", "content": {"application/json": {"schema": {"type": "object"}}}},
          "401": {"$ref": "#/components/responses/Unauthorized"}
        }
      },
      "get": {
        "operationId": "mcpStream",
        "summary": "Not offered: the endpoint opens no server-initiated stream",
        "responses": {"405": {"description": "Only POST is served"}}
      },
      "delete": {
        "operationId": "mcpEndSession",
        "summary": "Not offered: the endpoint keeps no sessions",
        "responses": {"405": {"description": "Only POST is served"}}
      }
    }
  },
  "components": {
    "securitySchemes": {
      "apiKey": {"type": "http", "scheme": "bearer", "description": "twk_ followed by 64 lowercase hex characters"}
    },
    "parameters": {
      "ResourceID": {"name": "id", "in": "path", "required": true, "schema": {"type": "string"}}
    },
    "responses": {
      "BadRequest": {"description": "Refused input", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}},
      "Unauthorized": {"description": "No usable key", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}},
      "Forbidden": {"description": "Not allowed with this key", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}},
      "NotFound": {"description": "No such resource in scope", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Error"}}}}
    },
    "schemas": {
      "Error": {"type": "object", "required": ["error"], "properties": {"error": {"type": "string"}}},
      "Me": {
        "type": "object",
        "properties": {
          "key": {"type": "object", "properties": {"name": {"type": "string"}, "access": {"type": "string", "enum": ["read", "write"]}, "granted": {"type": "array", "items": {"type": "string"}}}},
          "modules": {"type": "array", "items": {"type": "object", "properties": {"id": {"type": "string"}, "name": {"type": "string"}, "templateIds": {"type": "array", "items": {"type": "string"}}}}}
        }
      },
      "Field": {
        "type": "object",
        "properties": {
          "key": {"type": "string"},
          "label": {"type": "string"},
          "type": {"type": "string", "enum": ["text", "textarea", "markdown", "code", "url", "number", "secret", "password", "select", "file", "image", "video", "stringlist", "reference"]},
          "options": {"type": "array", "items": {"type": "string"}},
          "required": {"type": "boolean"}
        }
      },
      "Template": {
        "type": "object",
        "properties": {
          "id": {"type": "string"},
          "name": {"type": "string"},
          "icon": {"type": "string"},
          "module": {"type": "string"},
          "allowsAttachments": {"type": "boolean"},
          "fields": {"type": "array", "items": {"$ref": "#/components/schemas/Field"}},
          "readOnly": {"type": "boolean", "description": "A password field: readable, never written through this API"}
        }
      },
      "Resource": {
        "type": "object",
        "properties": {
          "id": {"type": "string"},
          "title": {"type": "string"},
          "templateId": {"type": "string"},
          "module": {"type": "string"},
          "description": {"type": "string"},
          "typeData": {"type": ["object", "null"], "description": "Field values by field key"},
          "ownerId": {"type": "string"},
          "spaceId": {"type": "string"},
          "visibility": {"type": "string", "enum": ["private", "shared"]},
          "iconResourceId": {"type": "string"},
          "createdAt": {"type": "string", "format": "date-time"},
          "updatedAt": {"type": "string", "format": "date-time"},
          "tags": {"type": "array", "items": {"type": "string"}}
        }
      },
      "ResourcePage": {
        "type": "object",
        "properties": {
          "items": {"type": "array", "items": {"$ref": "#/components/schemas/Resource"}},
          "limit": {"type": "integer"},
          "offset": {"type": "integer"}
        }
      },
      "CreateRequest": {
        "type": "object",
        "required": ["title"],
        "properties": {
          "templateId": {"type": "string"},
          "module": {"type": "string", "description": "Instead of templateId, for a module with one template"},
          "title": {"type": "string", "minLength": 1},
          "description": {"type": "string"},
          "visibility": {"type": "string", "enum": ["private", "shared"]},
          "typeData": {"type": "object"},
          "tags": {"type": "array", "items": {"type": "string"}},
          "spaceId": {"type": "string"}
        }
      },
      "UpdateRequest": {
        "type": "object",
        "properties": {
          "title": {"type": "string", "minLength": 1},
          "description": {"type": "string"},
          "visibility": {"type": "string", "enum": ["private", "shared"]},
          "typeData": {"type": "object", "description": "Members replace or add the field values of the same key"},
          "tags": {"type": "array", "items": {"type": "string"}}
        }
      },
      "Attachment": {
        "type": "object",
        "properties": {
          "id": {"type": "string"},
          "resourceId": {"type": "string"},
          "originalName": {"type": "string"},
          "sizeBytes": {"type": "integer"},
          "mimeType": {"type": "string"},
          "uploadedBy": {"type": "string"},
          "uploadedAt": {"type": "string", "format": "date-time"},
          "fieldKey": {"type": "string"},
          "contentHash": {"type": "string"}
        }
      }
    }
  }
})json";

}  // namespace

// Returns a view over the literal itself, so nothing is copied or allocated. A string literal
// lives for the whole program, so the view never dangles. Callers that need structure parse the
// text themselves, as the test does with nlohmann::json. Inside the raw literal, backslashes are
// not C++ escapes, so the \" around the mask in info.description reach the JSON parser as JSON
// escapes. The json delimiter lets the text hold any quote or parenthesis, as long as it never
// contains )json followed by a double quote.
std::string_view OpenAPIDocument() { return kDocument; }

// Serves the same text that OpenAPIDocument returns and never reads the request, so every caller
// of this route gets identical bytes. Whether a key is needed is decided by the group the route is
// mounted on, not here.
void API::Description(http::ResponseWriter& w, http::Request&) {
  // Set before WriteJSONText writes the status and body. With no-cache a client may store the
  // description but must revalidate it before reuse, so a client generator run after the node's
  // routes change does not work from a stale copy.
  w.Header().Set("Cache-Control", "no-cache");
  // The document goes out as text that is already serialized. Nothing in this file parses it, so a
  // syntax error in the literal still compiles and is served. The test's nlohmann::json::parse is
  // where such an error first fails.
  http::WriteJSONText(w, 200, kDocument);
}

// Registers only the description route, apart from API::Mount, so the caller picks the group it
// goes on. The document gives this operation an empty security list, telling clients no key is
// needed; that holds only if the group passed in is not behind the API-key guard. The test mounts
// it and API::Mount on the same root group. Only GET is registered, matching the single get
// operation the document lists for this path.
void API::MountDescription(http::Router::Group& pub) {
  // http::Bind ties the handler to this API object, so each request to the route calls Description
  // on it. The path must stay equal, character for character, to the "/api/v1/openapi.json" key in
  // the document's paths. The test compares the two as strings, so a typo on either side fails
  // DescribesExactlyTheRoutesMounted instead of going unnoticed.
  pub.GET("/api/v1/openapi.json", http::Bind(this, &API::Description));
}

}  // namespace tw::publicapi
