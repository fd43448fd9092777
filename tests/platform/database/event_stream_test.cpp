/*
 * Checks the two steps that turn a database's event stream into values for a subscriber. The
 * parser cuts raw bytes into named events, whatever the size of the pieces it is fed; the
 * subscription value applies put and patch events to the value it keeps and reports real changes.
 * It also turns lost connections and broken events into failures, one per outage. Both keep state
 * between calls, so the order of the calls matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/database/event_stream_parser.h"
#include "platform/database/subscription_value.h"

namespace {

using platform::DatabaseJson;
using platform::EventStreamParser;
using platform::ServerEvent;
using platform::SubscriptionValue;

std::vector<std::pair<std::string, std::string>> Parse(const std::string& stream, std::size_t piece) {
  EventStreamParser parser;
  std::vector<std::pair<std::string, std::string>> events;
  for (std::size_t i = 0; i < stream.size(); i += piece)
    EXPECT_TRUE(parser.Feed(std::string_view(stream).substr(i, piece),
                            [&](const ServerEvent& e) { events.emplace_back(e.name, e.data); }));
  return events;
}

TEST(EventStreamParserTest, GivesTheSameEventsHoweverTheBytesAreCutAndLinesEnd) {
  // A blank line ends an event, so the last one, which lacks it, is not delivered. Two data lines
  // are joined by a newline, an event without a name is called message, and the space after the
  // colon may be missing.
  const std::string stream =
      ": a comment\n"
      "event: put\ndata: {\"path\":\"/\",\"data\":1}\n\n"
      "event: keep-alive\ndata: null\n\n"
      "data: first\ndata: second\nid: 7\n\n"
      "event: patch\ndata:{\"path\":\"/a\",\"data\":{}}\n\n"
      "event: unfinished\ndata: x\n";
  const std::vector<std::pair<std::string, std::string>> expected = {{"put", "{\"path\":\"/\",\"data\":1}"},
                                                                     {"keep-alive", "null"},
                                                                     {"message", "first\nsecond"},
                                                                     {"patch", "{\"path\":\"/a\",\"data\":{}}"}};
  auto withEnding = [&](const std::string& ending) {
    std::string text;
    for (char c : stream) c == '\n' ? text += ending : text += c;
    return text;
  };
  // Twice the length feeds the whole text at once even with two-byte endings; pieces of one byte
  // split a CR LF pair, which must still count as one line end.
  for (const std::string ending : {"\n", "\r\n", "\r"})
    for (std::size_t piece : {stream.size() * 2, std::size_t(1), std::size_t(7)})
      EXPECT_EQ(Parse(withEnding(ending), piece), expected) << "piece " << piece;
}

TEST(EventStreamParserTest, RefusesAnEventLargerThanItsLimitAndStartsOverAfterReset) {
  EventStreamParser parser(16);
  int events = 0;
  auto count = [&](const ServerEvent&) { ++events; };
  // The line is 22 bytes against a limit of 16, and it is refused before a blank line could end
  // the event.
  EXPECT_FALSE(parser.Feed("data: 0123456789abcdef\n", count));
  parser.Reset();
  EXPECT_TRUE(parser.Feed("data: ok\n\n", count));
  EXPECT_EQ(events, 1);
}

// The data is pasted in as raw JSON, so a string value must bring its own quotes.
ServerEvent Event(const std::string& name, const std::string& path, const std::string& data) {
  return {name, "{\"path\":\"" + path + "\",\"data\":" + data + "}"};
}

TEST(SubscriptionValueTest, ReportsTheFirstValueAndThenOnlyRealChanges) {
  SubscriptionValue value("node", 2);
  struct Step {
    ServerEvent event;
    const char* reported;  // the JSON of the report, nullptr for none, "nothing" for an absent value
  };
  // The steps build on each other. A patch key such as a/y is a path: it sets y inside a and
  // leaves x alone, and a put of null removes the node.
  const std::vector<Step> steps = {
      {Event("put", "/", "null"), "nothing"},
      {Event("put", "/", R"({"b":1,"a":{"x":1}})"), R"({"a":{"x":1},"b":1})"},
      {{"keep-alive", "null"}, nullptr},
      {Event("patch", "/", R"({"c":"t","a/y":2})"), R"({"a":{"x":1,"y":2},"b":1,"c":"t"})"},
      {Event("put", "/a", "null"), R"({"b":1,"c":"t"})"},
      // A reconnection resynchronises with the whole value: unchanged, so nothing to report.
      {Event("put", "/", R"({"c":"t","b":1})"), nullptr},
      {Event("put", "/b", "1"), nullptr},
      {{"some-future-event", "{}"}, nullptr},
      {Event("put", "/", "\"text\""), "\"text\""},
  };
  for (const Step& step : steps) {
    SubscriptionValue::Outcome outcome = value.OnEvent(step.event);
    EXPECT_FALSE(outcome.dropConnection) << step.event.data;
    if (!step.reported) {
      EXPECT_FALSE(outcome.report) << step.event.data;
      continue;
    }
    ASSERT_TRUE(outcome.report) << step.event.data;
    if (std::string(step.reported) == "nothing") {
      EXPECT_TRUE(outcome.report->IsNothing());
    } else {
      ASSERT_TRUE(outcome.report->HasValue());
      EXPECT_EQ(outcome.report->Snapshot().Key(), "node");
      EXPECT_EQ(outcome.report->Snapshot().Json().dump(), step.reported);
    }
  }
}

TEST(SubscriptionValueTest, ReportsOneErrorPerOutageAndDropsBrokenStreams) {
  SubscriptionValue value("state", 3);
  ASSERT_TRUE(value.OnEvent(Event("put", "/", "\"waiting\"")).report);

  auto lost = value.OnConnectionLost("Couldn't connect to server");
  ASSERT_TRUE(lost && lost->IsFailure());
  EXPECT_EQ(lost->Error(), "Couldn't connect to server");
  // The outage is already reported; the next good event ends it, even one that changes nothing.
  EXPECT_FALSE(value.OnConnectionLost("Couldn't connect to server"));
  EXPECT_FALSE(value.OnEvent(Event("put", "/", "\"waiting\"")).report);  // back, unchanged
  EXPECT_TRUE(value.OnConnectionLost("again"));                          // a new outage

  // Text that does not parse, a body that is no object, a patch whose data is no object, a path
  // with a dot, and a cancelled subscription.
  for (const ServerEvent& broken :
       {ServerEvent{"put", "{not json"}, ServerEvent{"put", "[1]"}, ServerEvent{"patch", R"({"path":"/","data":5})"},
        ServerEvent{"put", R"({"path":"/a.b","data":1})"}, ServerEvent{"cancel", "\"no longer allowed\""}}) {
    // Differs from the waiting value left before it, so it has to be reported.
    ASSERT_TRUE(value.OnEvent(Event("put", "/", "\"playing\"")).report);
    SubscriptionValue::Outcome outcome = value.OnEvent(broken);
    EXPECT_TRUE(outcome.dropConnection) << broken.data;
    ASSERT_TRUE(outcome.report) << broken.data;
    EXPECT_TRUE(outcome.report->IsFailure());
    EXPECT_FALSE(value.OnConnectionLost("dropped")) << "one error for the one outage";
    EXPECT_EQ(value.value(), DatabaseJson("playing")) << "a broken event changes nothing";
    // Puts waiting back, so that playing is a change again in the next round.
    ASSERT_TRUE(value.OnEvent(Event("put", "/", "\"waiting\"")).report);
  }
}

}  // namespace
