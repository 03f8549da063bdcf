/*
 * Table-driven check of AnswerMetricsRequest. Only GET of exactly "/metrics" is served, with or
 * without a query, and the render callback runs only then. A wrong method on that path gets 405;
 * any other path gets 404 whatever the method, so "DELETE /other" is 404, not 405.
 */
#include "platform/metrics/metrics_request.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace {

TEST(MetricsRequest, ServesGetOfMetricsOnly) {
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    bool rendered;
  };
  const Case cases[] = {
      {"GET", "/metrics", 200, true},   {"GET", "/metrics?name[]=up", 200, true},
      {"GET", "/", 404, false},         {"GET", "/metrics/", 404, false},
      {"GET", "/metricsx", 404, false}, {"GET", "metrics", 404, false},
      {"POST", "/metrics", 405, false}, {"HEAD", "/metrics", 405, false},
      {"DELETE", "/other", 404, false},
  };
  for (const auto& c : cases) {
    bool rendered = false;
    // The flag records whether the renderer was called at all, so a refused request that still
    // rendered would fail here.
    const MetricsAnswer answer = AnswerMetricsRequest(c.method, c.target, [&] {
      rendered = true;
      return std::string("talvero_units_in_use 1\n");
    });
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(rendered, c.rendered) << c.method << " " << c.target;
    // allowGetOnly is expected on exactly the 405 answers.
    EXPECT_EQ(answer.allowGetOnly, c.status == 405);
    if (c.rendered) {
      EXPECT_EQ(answer.contentType, "text/plain; version=0.0.4; charset=utf-8");
      EXPECT_EQ(answer.body, "talvero_units_in_use 1\n");
    } else {
      // Refusals use plain text without the exposition version and must still carry an explanatory
      // body.
      EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8");
      EXPECT_FALSE(answer.body.empty());
    }
  }
}

}  // namespace
}  // namespace talvero
