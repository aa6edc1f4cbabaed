// Checks a handler module's error table through its writer and the in-memory Recorder.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/rawjson.hpp"
#include "testing/recorder.hpp"

namespace tw::testing {

struct ErrorAnswer {
  Error err;
  int status;
  std::string message;  // the "error" text of the JSON body
};

// Each error reaches the writer wrapped twice, as a service and a handler would wrap it,
// and must still answer its status and message.
inline void ExpectErrorAnswers(const std::function<void(http::ResponseWriter&, const Error&)>& write,
                               const std::vector<ErrorAnswer>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.message());
    Recorder rec;
    write(rec, Errorf("handler: %w", Errorf("service: %w", c.err)));
    EXPECT_EQ(rec.status, c.status);
    EXPECT_EQ(rec.headers.Get("Content-Type"), "application/json; charset=utf-8");
    auto members = rawjson::ParseObject(rec.body);
    ASSERT_TRUE(members && members->size() == 1 && (*members)[0].key == "error") << rec.body;
    auto text = rawjson::DecodeString((*members)[0].raw);
    ASSERT_TRUE(text) << rec.body;
    EXPECT_EQ(*text, c.message);
  }
}

// An error no table names, with a text that must not reach the client.
inline Error UnknownError() { return Error::New("disk /dev/sda1 on fire"); }

}  // namespace tw::testing
