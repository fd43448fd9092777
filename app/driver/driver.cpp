/*
 * Turns one line of JSON into engine calls and one line of JSON back. HandleLine parses the line
 * and Handle picks the handler by "op"; small field readers check the arguments and throw
 * CommandError, which HandleLine makes into a failure answer. Commands that send input first queue
 * frames on the backend and then run equally many engine frames, so the two counts must agree.
 * Commands that need real time give the pacer a condition and a completion, and the completion
 * sends the answer instead of Handle.
 */
#include "app/driver/driver.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/android/emulated_android_host.h"
#include "platform/database/database_client.h"
#include "platform/engine/fields.h"
#include "words/preference_keys.h"

namespace app {

// The defaults, ranges and names given here are repeated as literals in the handlers below, such
// as the 1 frame of Step or the key list in Key's error, so a change to one needs the other.
const char* const kDriverHelp =
    "Commands, one JSON object per line; each gets one JSON answer per line:\n"
    "  {\"op\":\"load\",\"scene\":S}                 load scene S and run its first frame\n"
    "  {\"op\":\"step\",\"frames\":N,\"dt\":D}         run N frames of D seconds (defaults 1 and 1/60)\n"
    "  {\"op\":\"tap\",\"tag\":T} | {\"name\":N} | {\"world\":[X,Y]}\n"
    "                                          a first touch begins at the centre of the first active\n"
    "                                          object with that tag or name (or at that point) in the\n"
    "                                          next frame and ends in the frame after; answers \"frames\"\n"
    "  {\"op\":\"touch\",\"phase\":P,\"world\":[X,Y]}  one touch (began, moved, stationary, ended, cancelled)\n"
    "                                          in the next frame, which runs\n"
    "  {\"op\":\"key\",\"key\":K}                   key K goes down in the next frame, which runs: escape\n"
    "                                          (the back key), left, right, up, down, enter, space, tab, p, t\n"
    "  {\"op\":\"pause\",\"paused\":true|false}      the app is paused or resumed\n"
    "  {\"op\":\"reach\",\"value\":\"none\"|\"carrier\"|\"lan\"}  internet reachability from now on\n"
    "  {\"op\":\"scene\"}                          the active scene's name: \"scene\"\n"
    "  {\"op\":\"objects\",\"tag\":T} | {\"name\":N} | {\"children_of\":N}\n"
    "                                          matching objects, active or not, in scene order: \"objects\"\n"
    "  {\"op\":\"prefs\"}                          every preference: \"prefs\"\n"
    "  {\"op\":\"setpref\",\"key\":K,\"value\":V}      store an integer or a text\n"
    "  {\"op\":\"setting\",\"key\":K,\"value\":V}     set a setting to the text V (\"ads.fail\":\"1\" fails every ad load,\n"
    "                                          \"ads.loadDelay\": seconds an ad takes to load, 0.5)\n"
    "  {\"op\":\"log\"}                            log lines since the last \"log\": \"lines\"\n"
    "  {\"op\":\"state\",\"of\":CLASS}               the fields of the scene's controller of that class: \"state\"\n"
    "  {\"op\":\"wait\",\"frames_max\":N,\"dt\":D,\"until\":COND}\n"
    "                                          run frames with real time passing until COND holds:\n"
    "                                          {\"scene\":S}, {\"log\":TEXT} (a line not yet read by \"log\"\n"
    "                                          contains TEXT) or {\"active\":NAME}; answers \"held\", \"frames\"\n"
    "  {\"op\":\"sounds\"}                         sounds played since the last \"sounds\": \"sounds\", and\n"
    "                                          \"volume\" (0 to 1) of the last one\n"
    "  {\"op\":\"urls\"}                           links opened since the last \"urls\": \"urls\"\n"
    "  {\"op\":\"bridge\"}                         with --platform android: waits for the UI thread, then the\n"
    "                                          Java bridge calls since the last \"bridge\", each with its\n"
    "                                          thread (\"main\" or \"ui\"): \"calls\"; every toast shown: \"toasts\"\n"
    "  {\"op\":\"db\",\"get\":PATH}                 read PATH (\"players/ID\") through the game's database client,\n"
    "                                          running frames until it completes: \"value\" (null when absent)\n"
    "  {\"op\":\"db\",\"put\":PATH,\"value\":V}       write the JSON value V at PATH through the game's client\n"
    "  {\"op\":\"quit\"}                           end the driver\n";

namespace {

using nlohmann::json;
// Seconds per frame when a command gives no "dt"; Database also waits in frames of this length.
constexpr float kDefaultDt = 1.0f / 60;

// Thrown for a command that cannot be carried out as written. Its text becomes the "error" of the
// answer, because HandleLine catches it as a std::exception.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

json Ok() { return json{{"ok", true}}; }

// An absent key gives the fallback without a range check. A present one must be a JSON integer, so
// 2.0 and "2" are both refused.
int IntField(const json& command, const char* key, int fallback, int min) {
  auto it = command.find(key);
  if (it == command.end()) return fallback;
  // Compared as long long, so that 3000000000 is refused here instead of being squeezed into an
  // int below.
  if (!it->is_number_integer() || it->get<long long>() < min || it->get<long long>() > 1000000)
    throw CommandError(std::string("\"") + key + "\" must be an integer from " + std::to_string(min) + " to 1000000");
  return it->get<int>();
}

// Both bounds are allowed, and whole numbers pass as well as fractions.
float DtField(const json& command) {
  auto it = command.find("dt");
  if (it == command.end()) return kDefaultDt;
  if (!it->is_number() || it->get<double>() < 0 || it->get<double>() > 10)
    throw CommandError("\"dt\" must be a number of seconds from 0 to 10");
  return it->get<float>();
}

// There is no fallback: a missing key and a value of another type give the same error. An empty
// text is accepted.
std::string StringField(const json& command, const char* key) {
  auto it = command.find(key);
  if (it == command.end() || !it->is_string()) throw CommandError(std::string("\"") + key + "\" must be a text");
  return it->get<std::string>();
}

// Takes exactly two numbers and puts the point at z 0, so [1.5, -2] becomes (1.5, -2, 0).
platform::Vector3 WorldField(const json& command) {
  auto it = command.find("world");
  // The size test has to come before the element tests, since indexing a const JSON array past its
  // end is undefined.
  if (it == command.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number())
    throw CommandError("\"world\" must be [x, y]");
  return {(*it)[0].get<float>(), (*it)[1].get<float>(), 0};
}

json Vec(platform::Vector3 v) { return {v.x, v.y, v.z}; }

// The pacer of the headless driver.
class SleepingPacer : public FramePacer {
 public:
  explicit SleepingPacer(platform::Engine& engine) : engine_(engine) {}
  // Blocks the calling thread and calls done before it returns, which the HandleLine that returns
  // a string depends on. If the condition first holds after the third frame, done gets (3, true);
  // if it never holds, done gets (framesMax, false).
  void RunUntil(std::function<bool()> holds, int framesMax, float dt,
                std::function<void(int frames, bool held)> done) override {
    int frames = 0;
    // Tested before the first frame, so a condition that already holds ends with 0 frames, and a
    // framesMax of 0 still gets one test.
    bool held = holds();
    while (!held && frames < framesMax) {
      // Real time keeps step with game time, which gives work outside the engine, such as a
      // database reply, time to arrive between frames.
      std::this_thread::sleep_for(std::chrono::duration<float>(dt));
      engine_.RunFrame(dt);
      ++frames;
      // Tested again after the last frame too, so a condition met by that frame still counts as
      // held.
      held = holds();
    }
    done(frames, held);
  }

 private:
  platform::Engine& engine_;
};

}  // namespace

// Makes the adapter and the pacer, then points the references at them. This relies on the header
// declaring ownBackend_ and ownPacer_ before backend_ and pacer_: members are initialised in
// declaration order, and the other way round the references would be bound through pointers not
// yet set.
Driver::Driver(platform::Engine& engine, platform::HeadlessBackend& backend)
    : ownBackend_(std::make_unique<DriverBackendOf<platform::HeadlessBackend>>(backend)),
      ownPacer_(std::make_unique<SleepingPacer>(engine)),
      engine_(engine),
      backend_(*ownBackend_),
      pacer_(*ownPacer_) {}

Driver::~Driver() = default;

namespace {

// Without indentation the answer stays on one line, as line breaks inside texts are escaped. The
// replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw, and one broken byte
// in a log line would cost the whole answer.
std::string Dump(const json& answer) { return answer.dump(-1, ' ', false, json::error_handler_t::replace); }
json Failure(const std::string& error) { return {{"ok", false}, {"error", error}}; }

}  // namespace

// Parses with exceptions off: a malformed line gives a discarded value, which is not an object and
// so ends in the empty result. The name is not compared with the known commands.
std::string Driver::CommandName(const std::string& line) {
  json command = json::parse(line, nullptr, false);
  if (!command.is_object() || !command.contains("op") || !command["op"].is_string()) return "";
  return command["op"].get<std::string>();
}

// An answer returned by Handle is sent at the end; an empty optional means that the command has
// given a copy of reply to its completion, so nothing is sent here.
void Driver::HandleLine(const std::string& line, Reply reply) {
  std::optional<json> answer;
  try {
    json command = json::parse(line);
    if (!command.is_object()) throw CommandError("a command must be a JSON object");
    answer = Handle(command, reply);
  } catch (const json::parse_error&) {
    // parse_error also derives from std::exception, so this handler must stand before the general
    // one to give its shorter message.
    answer = Failure("not a JSON line");
  } catch (const std::exception& e) {
    // Takes CommandError and other standard exceptions from the engine or the JSON library alike,
    // so a failed command costs one answer and the driver can go on to the next line.
    answer = Failure(e.what());
  }
  if (answer) reply(Dump(*answer));
}

// The lambda writes to a local of this call, which is why the pacer must be done before RunUntil
// returns. The failure stored beforehand is the result if no reply has come by then.
std::string Driver::HandleLine(const std::string& line) {
  std::string answer = Dump(Failure("the command did not finish"));
  HandleLine(line, [&answer](const std::string& a) { answer = a; });
  return answer;
}

// A missing sprite, text or collider is given as null so that the keys stay the same for every
// object. The tint falls back to a default Color32, and only "screen" can be absent.
json Driver::Describe(const platform::SceneObject& o) const {
  json d = {{"name", o.name},
            {"tag", o.tag},
            {"active", o.activeInHierarchy()},
            {"active_self", o.activeSelf()},
            {"local_position", Vec(o.transform.localPosition)},
            {"position", Vec(o.transform.position())},
            {"local_scale", Vec(o.transform.localScale)}};
  const auto* renderer = o.GetComponent<platform::SpriteRenderer>();
  const auto* image = o.GetComponent<platform::UiImage>();
  // A SpriteRenderer wins over a UiImage on the same object. The tint below follows the same
  // order, so the sprite and its colour come from one component.
  const platform::Sprite* sprite = renderer ? &renderer->sprite : image ? &image->sprite : nullptr;
  d["sprite"] = sprite && *sprite ? json(sprite->name) : json(nullptr);
  platform::Color32 tint = renderer ? renderer->color : image ? image->color : platform::Color32{};
  d["tint"] = {tint.r, tint.g, tint.b, tint.a};
  const auto* text = o.GetComponent<platform::Text>();
  d["text"] = text ? json(text->text) : json(nullptr);
  d["text_color"] = text ? json{text->color.r, text->color.g, text->color.b, text->color.a} : json(nullptr);
  const auto* collider = o.GetComponent<platform::BoxCollider2D>();
  d["collider_enabled"] = collider ? json(collider->enabled) : json(nullptr);
  json children = json::array();
  // Names only, one level deep; "objects" with "children_of" gives the full descriptions.
  for (const auto* child : o.transform.children()) children.push_back(child->gameObject().name);
  d["children"] = children;
  // The position goes from world to screen to page. DriverBackendOf keeps the default PagePoint,
  // which returns nothing, so headless answers carry no "screen".
  if (auto page = backend_.PagePoint(engine_.mainCamera().WorldToScreenPoint(o.transform.position())))
    d["screen"] = {page->x, page->y};
  return d;
}

// Errors leave by exception, finished answers by return. Only "wait" and "db" are given reply, as
// they may answer through it after this has returned.
std::optional<json> Driver::Handle(const json& command, const Reply& reply) {
  auto op = command.find("op");
  if (op == command.end() || !op->is_string()) throw CommandError("a command needs \"op\"");
  const std::string name = op->get<std::string>();
  if (name == "load") return Load(command);
  if (name == "step") return Step(command);
  if (name == "tap") return Tap(command);
  if (name == "touch") return TouchOnce(command);
  if (name == "key") return Key(command);
  if (name == "pause") {
    auto paused = command.find("paused");
    if (paused == command.end() || !paused->is_boolean()) throw CommandError("\"paused\" must be true or false");
    engine_.SetPaused(paused->get<bool>());
    return Ok();
  }
  if (name == "reach") return Reach(command);
  if (name == "scene") return json{{"ok", true}, {"scene", engine_.ActiveSceneName()}};
  if (name == "objects") return Objects(command);
  if (name == "prefs") return Prefs();
  if (name == "setpref") return SetPref(command);
  if (name == "setting") {
    engine_.settings().Set(StringField(command, "key"), StringField(command, "value"));
    return Ok();
  }
  if (name == "log") return Log();
  if (name == "state") return State(command);
  if (name == "wait") {
    Wait(command, reply);
    // The completion set up in Wait gives the answer; returning one here as well would send two.
    return std::nullopt;
  }
  if (name == "sounds")
    return json{{"ok", true}, {"sounds", backend_.TakePlayedSounds()}, {"volume", backend_.LastSoundVolume()}};
  if (name == "urls") return json{{"ok", true}, {"urls", backend_.TakeOpenedUrls()}};
  if (name == "bridge") return Bridge();
  if (name == "db") return Database(command, reply);
  if (name == "quit") {
    // Only sets the flag. The answer to "quit" still goes out, and main's loop ends when it next
    // tests quit().
    quit_ = true;
    return Ok();
  }
  throw CommandError("unknown command \"" + name + "\"");
}

// Runs the frames back to back without sleeping, unlike the pacer. It returns the count it was
// given so that callers can put it straight into the answer.
int Driver::RunFrames(int frames, float dt) {
  for (int i = 0; i < frames; ++i) engine_.RunFrame(dt);
  return frames;
}

// The scene is loaded before "dt" is read, so a bad "dt" gives an error with the scene loaded and
// its first frame not run.
json Driver::Load(const json& command) {
  std::string error;
  if (!engine_.LoadSceneNow(StringField(command, "scene"), error)) throw CommandError(error);
  RunFrames(1, DtField(command));
  // The name is read after the first frame, so if that frame switches scenes the answer has the
  // new one.
  return {{"ok", true}, {"scene", engine_.ActiveSceneName()}};
}

// "frames" may be 0, which runs nothing. 120 frames with a "dt" of 0.5 give the game 60 seconds
// without any real waiting.
json Driver::Step(const json& command) {
  return {{"ok", true}, {"frames", RunFrames(IntField(command, "frames", 1, 0), DtField(command))}};
}

// With several keys given, "world" wins over "tag" and "tag" over "name".
json Driver::Tap(const json& command) {
  platform::Vector3 point;
  if (command.contains("world")) {
    point = WorldField(command);
  } else {
    platform::Ref<platform::SceneObject> target;
    if (command.contains("tag"))
      target = engine_.FindWithTag(StringField(command, "tag"));
    else if (command.contains("name"))
      target = engine_.Find(StringField(command, "name"));
    else
      throw CommandError("\"tap\" needs \"tag\", \"name\" or \"world\"");
    // The message tests the keys in the same order as the search, so it names the one that was
    // used.
    if (!target)
      throw CommandError("no active object with that " + std::string(command.contains("tag") ? "tag" : "name"));
    point = target->transform.position();
  }
  // Worked out once for both frames, so the touch ends where it began even if the first frame
  // moves the object or the camera.
  platform::Vector2 screen = engine_.mainCamera().WorldToScreenPoint(point);
  // Began and Ended go into separate frames so that the game sees the touch start in one and
  // finish in the next. Running fewer than the two queued frames would leave the end of the touch
  // to a later command.
  backend_.QueueFrame({{0, screen, platform::TouchPhase::Began}}, false);
  backend_.QueueFrame({{0, screen, platform::TouchPhase::Ended}}, false);
  return {{"ok", true}, {"frames", RunFrames(2, DtField(command))}};
}

// A drag takes several of these commands with the same "finger", one frame each: began, then moved
// as often as needed, then ended.
json Driver::TouchOnce(const json& command) {
  static const std::pair<const char*, platform::TouchPhase> kPhases[] = {
      {"began", platform::TouchPhase::Began},           {"moved", platform::TouchPhase::Moved},
      {"stationary", platform::TouchPhase::Stationary}, {"ended", platform::TouchPhase::Ended},
      {"cancelled", platform::TouchPhase::Canceled},    {"canceled", platform::TouchPhase::Canceled}};
  std::string phaseName = StringField(command, "phase");
  const platform::TouchPhase* phase = nullptr;
  // The pointer refers to an entry of the static table, so it stays valid after the loop. Both
  // spellings of cancelled lead to the same phase.
  for (const auto& [text, value] : kPhases)
    if (phaseName == text) phase = &value;
  if (!phase) throw CommandError("\"phase\" must be began, moved, stationary, ended or cancelled");
  // Optional; left out it is 0, the finger Tap uses.
  int finger = IntField(command, "finger", 0, 0);
  platform::Vector2 screen = engine_.mainCamera().WorldToScreenPoint(WorldField(command));
  backend_.QueueFrame({{finger, screen, *phase}}, false);
  return {{"ok", true}, {"frames", RunFrames(1, DtField(command))}};
}

json Driver::Key(const json& command) {
  std::optional<platform::Key> key = platform::ParseKeyName(StringField(command, "key"));
  if (!key) throw CommandError("\"key\" must be escape, left, right, up, down, enter, space, tab, p or t");
  // Through DriverBackendOf this queues a whole input frame with the key and no touches, hence the
  // one frame run below.
  backend_.QueueKey(*key);
  return {{"ok", true}, {"frames", RunFrames(1, DtField(command))}};
}

// Runs no frame itself; a later command has to run some before the game's per-frame code can meet
// the new value.
json Driver::Reach(const json& command) {
  std::string value = StringField(command, "value");
  if (value == "none")
    backend_.SetReachability(platform::Reachability::NotReachable);
  else if (value == "carrier")
    backend_.SetReachability(platform::Reachability::ReachableViaCarrierDataNetwork);
  else if (value == "lan")
    backend_.SetReachability(platform::Reachability::ReachableViaLocalAreaNetwork);
  else
    throw CommandError("\"value\" must be none, carrier or lan");
  return Ok();
}

// Finding nothing is an "ok" answer with an empty list, unlike Tap, where a missing target is an
// error.
json Driver::Objects(const json& command) {
  json found = json::array();
  auto all = engine_.ObjectsInOrder(true);
  if (command.contains("children_of")) {
    std::string parent = StringField(command, "children_of");
    for (auto* o : all)
      if (o->name == parent) {
        for (auto* child : o->transform.children()) found.push_back(Describe(child->gameObject()));
        // Only the first object of that name counts as the parent, even if it has no children and
        // a later namesake has some.
        break;
      }
  } else if (command.contains("tag") || command.contains("name")) {
    bool byTag = command.contains("tag");
    std::string wanted = StringField(command, byTag ? "tag" : "name");
    for (auto* o : all)
      if ((byTag ? o->tag : o->name) == wanted) found.push_back(Describe(*o));
  } else {
    throw CommandError("\"objects\" needs \"tag\", \"name\" or \"children_of\"");
  }
  return {{"ok", true}, {"objects", found}};
}

json Driver::Prefs() {
  // The device's secret proves this installation to the database; whoever drives the game does
  // not get to read it.
  json prefs = engine_.prefs().All();
  // Changes only the local copy that goes into the answer; the stored preference keeps its value.
  if (prefs.contains(words::keys::kDeviceSecret)) prefs[words::keys::kDeviceSecret] = "(hidden)";
  return {{"ok", true}, {"prefs", prefs}};
}

json Driver::SetPref(const json& command) {
  std::string key = StringField(command, "key");
  auto value = command.find("value");
  // The range is checked in long long before the value is narrowed, so 2147483648 ends in the
  // error below and does not wrap to a negative number. Fractions and booleans end there too.
  if (value != command.end() && value->is_number_integer() && value->get<long long>() >= INT32_MIN &&
      value->get<long long>() <= INT32_MAX)
    engine_.prefs().SetInt(key, value->get<std::int32_t>());
  else if (value != command.end() && value->is_string())
    engine_.prefs().SetString(key, value->get<std::string>());
  else
    throw CommandError("\"value\" must be a 32-bit integer or a text");
  return Ok();
}

// Reading here is what marks lines as read: a later "wait" on {"log":TEXT} looks only at lines
// this command has not yet taken.
json Driver::Log() {
  json lines = json::array();
  for (const auto& line : engine_.log().TakeNew())
    lines.push_back({{"level", platform::LogLevelName(line.level)}, {"text", line.text}});
  return {{"ok", true}, {"lines", lines}};
}

// Searches in scene order, inactive objects included, and stops at the first behaviour of the
// class; others of the same class are not reported.
json Driver::State(const json& command) {
  std::string className = StringField(command, "of");
  for (auto* o : engine_.ObjectsInOrder(true))
    for (const auto& c : o->components())
      if (auto* b = dynamic_cast<platform::Behaviour*>(c.get()); b && b->ClassName() == className) {
        json state = json::object();
        // The visitor is built around state, and VisitFields has the controller present its fields
        // to it, so state is complete only after that call.
        auto describe = platform::FieldVisitor::Describe(state);
        b->VisitFields(describe);
        return {{"ok", true}, {"state", state}};
      }
  throw CommandError("no controller of class \"" + className + "\" in the scene");
}

std::optional<json> Driver::Database(const json& command, const Reply& reply) {
  auto* client = engine_.services().Get<platform::DatabaseClient>();
  if (!client) throw CommandError("this game has no database client");
  // Takes one Child step per path segment and skips empty ones, so "players/7", "/players/7/" and
  // "players//7" lead to the same place and an empty path stays at the root.
  auto reference = [&](const std::string& path) {
    platform::DatabaseReference ref = client->Root();
    std::size_t start = 0;
    while (start <= path.size()) {
      // Without a further slash find gives npos, the largest value, and min turns that into the
      // end of the text. For "players/7" the segments are 0 to 7 and 8 to 9; start then becomes
      // 10, past the size of 9, and the loop ends.
      std::size_t end = std::min(path.find('/', start), path.size());
      if (end > start) ref = ref.Child(path.substr(start, end - start));
      start = end + 1;
    }
    return ref;
  };
  if (command.contains("put")) {
    auto value = command.find("value");
    if (value == command.end()) throw CommandError("\"db\" with \"put\" needs \"value\"");
    reference(StringField(command, "put")).WriteRawJson(value->dump());
    // Says that the write was handed to the client, not that it has completed; no frame runs here.
    return Ok();
  }
  if (!command.contains("get")) throw CommandError("\"db\" needs \"get\" or \"put\"");
  // Shared with the completion, which may still arrive after this command gave up waiting.
  auto result = std::make_shared<std::optional<platform::DatabaseResult>>();
  reference(StringField(command, "get")).Read([result](const platform::DatabaseResult& r) { *result = r; });
  // Allows 1200 frames of 1/60 second, about 20 seconds. The lambdas hold result and reply by
  // value because a pacer may call them after Handle has returned. An empty result means no
  // completion came in time, which is told apart from a read that failed and from one that found
  // no value.
  pacer_.RunUntil([result] { return result->has_value(); }, 1200, kDefaultDt,
                  [result, reply](int frames, bool) {
                    if (!*result) return reply(Dump(Failure("the database read did not complete")));
                    if ((*result)->IsFailure())
                      return reply(Dump(Failure("the database read failed: " + (*result)->Error())));
                    json value =
                        (*result)->HasValue() ? json::parse((*result)->Snapshot().Json().dump()) : json(nullptr);
                    reply(Dump({{"ok", true}, {"value", value}, {"frames", frames}}));
                  });
  return std::nullopt;
}

json Driver::Bridge() {
  auto* host = engine_.services().Get<platform::EmulatedAndroidHost>();
  if (!host) throw CommandError("no Java bridge: start the driver with --platform android");
  // Waiting first lets calls still under way on the UI thread get into this answer; otherwise they
  // could turn up in the next one.
  host->WaitUntilIdle();
  json calls = json::array();
  for (const auto& call : host->TakeCalls()) calls.push_back({{"thread", call.thread}, {"call", call.call}});
  return {{"ok", true}, {"calls", calls}, {"toasts", host->ShownToasts()}};
}

// The first known key decides, so a condition with both "scene" and "log" tests only the scene. It
// runs once per frame during a wait, and throws for an unknown key or a value that is not a text.
bool Driver::Holds(const json& condition) {
  if (condition.contains("scene")) return engine_.ActiveSceneName() == StringField(condition, "scene");
  if (condition.contains("log")) return engine_.log().UnreadContains(StringField(condition, "log"));
  if (condition.contains("active")) {
    auto object = engine_.Find(StringField(condition, "active"));
    // A missing object counts as not held rather than as an error, since the wait may be for one
    // that does not exist yet.
    return object && object->activeInHierarchy();
  }
  throw CommandError("\"until\" must be {\"scene\":S}, {\"log\":TEXT} or {\"active\":NAME}");
}

void Driver::Wait(const json& command, const Reply& reply) {
  auto until = command.find("until");
  if (until == command.end() || !until->is_object()) throw CommandError("\"wait\" needs \"until\"");
  // 600 frames at the default "dt" make about 10 seconds of real time.
  int framesMax = IntField(command, "frames_max", 600, 0);
  float dt = DtField(command);
  Holds(*until);  // a condition it does not know fails here, before any frame runs
  // The condition and reply are copied because the command may be gone when a pacer that answers
  // later calls them. The driver itself is held by pointer and must outlive the wait.
  pacer_.RunUntil([this, condition = *until] { return Holds(condition); }, framesMax, dt,
                  [reply](int frames, bool held) {
                    // Running out of frames is still an "ok" answer, so the sender has to look at
                    // "held".
                    reply(Dump({{"ok", true}, {"held", held}, {"frames", frames}}));
                  });
}

}  // namespace app
