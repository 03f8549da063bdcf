/*
 * Turns a request's method and target into the status, content type and body of a metrics answer,
 * refusing anything but GET /metrics.
 */
#include "platform/metrics/metrics_request.hpp"

namespace talvero {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kExposition = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace

MetricsAnswer AnswerMetricsRequest(std::string_view method, std::string_view target,
                                   const std::function<std::string()>& render) {
  // With no '?', find gives npos and substr keeps the whole target; "/metrics?x=1" becomes
  // "/metrics".
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != "/metrics") {
    return RefuseMetricsRequest(404, "Only /metrics is served here.");
  }
  if (method != "GET") {
    MetricsAnswer answer = RefuseMetricsRequest(405, "/metrics takes GET only.");
    answer.allowGetOnly = true;
    return answer;
  }
  // The exposition content type, in contrast to the plain text of refusals.
  return {200, std::string(kExposition), render(), false};
}

MetricsAnswer RefuseMetricsRequest(unsigned status, std::string_view why) {
  return {status, std::string(kPlainText), std::string(why) + "\n", false};
}

}  // namespace talvero
