/*
 * Counts requests, refusals and write times, and renders them in the Prometheus text format
 * together with a Snapshot of figures kept elsewhere. The counting methods only pick a counter and
 * increment it; naming, escaping and summing are left to Render. Requests sit in one flat table, a
 * row per method and a column per status, which CountRequest and Render must index alike. Render
 * reads the counters one after another while other threads may still count, so the figures of one
 * answer need not belong to the same instant.
 */
#include "treedb/server/metrics.h"

#include <algorithm>
#include <cstdio>

namespace treedb {
namespace {

// The rows of the request table, in this order. "other" must stay last, as MethodIndex falls back
// to the last index.
constexpr std::array<std::string_view, 7> kMethodNames{"GET", "HEAD", "PUT", "PATCH", "DELETE", "OPTIONS", "other"};

// The match is case-sensitive: "PUT" gives 2, while "POST" and "get" give 6. Unknown methods share
// that one row, so a client cannot add labels by inventing methods.
std::size_t MethodIndex(std::string_view method) {
  for (std::size_t i = 0; i + 1 < kMethodNames.size(); ++i) {
    if (kMethodNames[i] == method) return i;
  }
  return kMethodNames.size() - 1;
}

// Escapes the three characters that would end or break a quoted label value: a"b becomes a\"b.
std::string LabelValue(std::string_view value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\\' || c == '"') {
      escaped += '\\';
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Ten significant digits without trailing zeros: 0.25 gives "0.25" and 12345.678901 gives
// "12345.6789".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// Must be written once per name, before its samples. `help` is not escaped, so it has to stay on
// one line.
void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void Sample(std::string& out, std::string_view name, const std::string& labels, const std::string& value) {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += ' ';
  out += value;
  out += '\n';
}

}  // namespace

// Refusal::Count stands for "not a refusal". A 429 gets it too, because CountRequest keeps
// rate-limited requests in a counter of their own.
Refusal RefusalOfStatus(unsigned status) {
  switch (status) {
    case 401:
      return Refusal::Unauthorized;
    case 403:
      return Refusal::Forbidden;
    case 413:
      return Refusal::BodyTooLarge;
    case 431:
      return Refusal::HeaderTooLarge;
    case 400:
      return Refusal::Malformed;
    case 503:
      return Refusal::TooManyConnections;
    default:
      return Refusal::Count;
  }
}

std::string_view RefusalName(Refusal refusal) {
  // Must follow the order of the enum. The size comes from Count, so a new enumerator without a
  // name here would still compile and show an empty reason.
  constexpr std::array<std::string_view, static_cast<std::size_t>(Refusal::Count)> kNames{
      "unauthorized", "forbidden", "body_too_large", "header_too_large", "malformed", "too_many_connections"};
  return refusal == Refusal::Count ? "none" : kNames[static_cast<std::size_t>(refusal)];
}

Metrics::Metrics() : requests_(kMethods * kStatuses) {}

void Metrics::CountRequest(std::string_view method, unsigned status) {
  // A status outside the range would land in another method's row or outside the table.
  if (status < kFirstStatus || status >= kFirstStatus + kStatuses) return;
  ++requests_[MethodIndex(method) * kStatuses + (status - kFirstStatus)];
  if (status == 429) {
    ++rateLimited_;
    return;
  }
  if (const Refusal refusal = RefusalOfStatus(status); refusal != Refusal::Count) CountRefusal(refusal);
}

// Listener calls this directly for connections it turns away before there is a request to count.
// The value is used as an index, so Refusal::Count must not be passed.
void Metrics::CountRefusal(Refusal refusal) { ++refusals_[static_cast<std::size_t>(refusal)]; }

void Metrics::ObserveWrite(std::chrono::steady_clock::duration took) {
  const double seconds = std::chrono::duration<double>(took).count();
  // One count per write, in the lowest bucket that holds it (the text sums them up): the
  // connection threads share these counters, and each increment is one they contend for.
  const auto bucket =
      std::find_if(kWriteBuckets.begin(), kWriteBuckets.end(), [seconds](double bound) { return seconds <= bound; });
  // A write slower than the last bound goes into no bucket; it shows only in writeCount_, and so
  // under le="+Inf".
  if (bucket != kWriteBuckets.end()) ++writeBuckets_[static_cast<std::size_t>(bucket - kWriteBuckets.begin())];
  ++writeCount_;
  // Summed in whole microseconds; Render turns them into seconds, 1500 into 0.0015.
  writeMicroseconds_ += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
}

std::string Metrics::Render(const Snapshot& snapshot) const {
  std::string out;
  Family(out, "treedb_open_connections", "gauge", "Open HTTP connections, event streams included.");
  Sample(out, "treedb_open_connections", "", std::to_string(snapshot.connections));
  Family(out, "treedb_open_streams", "gauge", "Open event-stream subscriptions.");
  Sample(out, "treedb_open_streams", "", std::to_string(snapshot.streams));

  Family(out, "treedb_http_requests_total", "counter", "Requests answered, by method and status code.");
  for (std::size_t method = 0; method < kMethods; ++method) {
    for (unsigned status = 0; status < kStatuses; ++status) {
      const std::uint64_t count = requests_[method * kStatuses + status].load();
      // Combinations not seen yet are left out to keep the text short; the refusal reasons below
      // are written even at zero.
      if (count == 0) continue;
      Sample(
          out, "treedb_http_requests_total",
          "method=\"" + std::string(kMethodNames[method]) + "\",code=\"" + std::to_string(status + kFirstStatus) + "\"",
          std::to_string(count));
    }
  }
  Family(out, "treedb_rate_limited_requests_total", "counter", "Requests refused for going over the request rate.");
  Sample(out, "treedb_rate_limited_requests_total", "", std::to_string(rateLimited_.load()));
  Family(out, "treedb_refused_requests_total", "counter", "Requests and connections refused, by reason.");
  for (std::size_t i = 0; i < refusals_.size(); ++i) {
    Sample(out, "treedb_refused_requests_total", "reason=\"" + std::string(RefusalName(static_cast<Refusal>(i))) + "\"",
           std::to_string(refusals_[i].load()));
  }

  Family(out, "treedb_write_duration_seconds", "histogram", "Time from a write's arrival to its committed answer.");
  // The format's buckets are cumulative: each counts the writes up to its bound.
  std::uint64_t upToBound = 0;
  // Bucket counts of 3, 2 and 0 come out as 3, 5 and 5, which is right only while the bounds
  // ascend.
  for (std::size_t i = 0; i < kWriteBuckets.size(); ++i) {
    upToBound += writeBuckets_[i].load();
    Sample(out, "treedb_write_duration_seconds_bucket", "le=\"" + Number(kWriteBuckets[i]) + "\"",
           std::to_string(upToBound));
  }
  // Read once, because the +Inf bucket and the _count sample must show the same number.
  const std::uint64_t writes = writeCount_.load();
  Sample(out, "treedb_write_duration_seconds_bucket", "le=\"+Inf\"", std::to_string(writes));
  Sample(out, "treedb_write_duration_seconds_sum", "", Number(static_cast<double>(writeMicroseconds_.load()) / 1e6));
  Sample(out, "treedb_write_duration_seconds_count", "", std::to_string(writes));

  Family(out, "treedb_stream_queued_bytes", "gauge", "Event bytes waiting to be sent to subscribers.");
  Sample(out, "treedb_stream_queued_bytes", "", std::to_string(std::max<std::int64_t>(0, queuedStreamBytes_.load())));
  Family(out, "treedb_streams_dropped_total", "counter", "Event streams closed because the subscriber fell behind.");
  Sample(out, "treedb_streams_dropped_total", "", std::to_string(droppedStreams_.load()));
  if (snapshot.storeBytes) {
    Family(out, "treedb_store_size_bytes", "gauge", "Size of the stored database on disk.");
    Sample(out, "treedb_store_size_bytes", "", std::to_string(*snapshot.storeBytes));
  }
  if (snapshot.journalUnapplied) {
    Family(out, "treedb_journal_unapplied_records", "gauge", "Commits in the journal not yet applied to the database.");
    Sample(out, "treedb_journal_unapplied_records", "", std::to_string(*snapshot.journalUnapplied));
    Family(out, "treedb_journal_apply_failing", "gauge", "1 while the journal cannot be applied to the database.");
    Sample(out, "treedb_journal_apply_failing", "", snapshot.journalFailing ? "1" : "0");
  }
  Family(out, "treedb_log_lines_suppressed_total", "counter", "Log lines held back by the log's rate limit.");
  Sample(out, "treedb_log_lines_suppressed_total", "", std::to_string(snapshot.suppressedLogLines));

  // Declared counts, one family per name, its samples together as the format requires.
  for (std::size_t i = 0; i < snapshot.counts.size(); ++i) {
    const CountSample& sample = snapshot.counts[i];
    const std::string name = "treedb_" + sample.name;
    // Only the neighbour is compared, so samples of one name must be adjacent in snapshot.counts:
    // names a, a, b give two headers, but a, b, a would write the header of a twice. The help text
    // is that of the first sample.
    if (i == 0 || snapshot.counts[i - 1].name != sample.name) Family(out, name, "gauge", sample.help);
    Sample(out, name, sample.label.empty() ? "" : sample.label + "=\"" + LabelValue(sample.value) + "\"",
           std::to_string(sample.count));
  }
  return out;
}

}  // namespace treedb
