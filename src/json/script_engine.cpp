#include "json/script_engine.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "json/eval_watchdog.h"
#include "json/qt_text.h"

namespace dh {
namespace {

std::atomic<std::int64_t> timeLimitMs{5000};

// The engine library refuses to start without an application object. When the program has none,
// one lives on a thread of its own (so it is made and destroyed on one thread) until exit.
class FallbackApplication {
 public:
  FallbackApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
  }

  ~FallbackApplication() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  FallbackApplication(const FallbackApplication&) = delete;
  FallbackApplication& operator=(const FallbackApplication&) = delete;

 private:
  void Run() {
    static int argc = 1;
    static char name[] = "domain-hunter";
    static char* argv[] = {name, nullptr};
    auto application = std::make_unique<QCoreApplication>(argc, argv);
    std::unique_lock lock(mutex_);
    ready_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return stop_; });
    lock.unlock();
    application.reset();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool stop_ = false;
  std::thread thread_;
};

bool EnsureApplication() {
  static FallbackApplication fallback;
  return QCoreApplication::instance() != nullptr;
}

// Deepest bracket nesting outside string literals. Script text knows three quotes; comments
// and regular expressions are not told apart, which can only make the count err upwards or
// leave a stretch to the engine's own depth checks.
int NestingDepth(const QString& text, bool jsonOnly) {
  int depth = 0;
  int deepest = 0;
  char16_t quote = 0;
  const qsizetype n = text.size();
  const QChar* p = text.constData();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = p[i].unicode();
    if (quote != 0) {
      if (c == u'\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    switch (c) {
      case u'"':
        quote = c;
        break;
      case u'\'':
      case u'`':
        if (!jsonOnly) quote = c;
        break;
      case u'[':
      case u'{':
      case u'(':
        if (++depth > deepest) deepest = depth;
        break;
      case u']':
      case u'}':
      case u')':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

std::int32_t NumberOfErrorName(const QString& name) {
  static const struct {
    const char16_t* name;
    std::int32_t number;
  } kNames[] = {
      {u"SyntaxError", kScriptSyntaxError}, {u"ReferenceError", kScriptReferenceError},
      {u"TypeError", kScriptTypeError},     {u"RangeError", kScriptRangeError},
      {u"URIError", kScriptUriError},       {u"EvalError", kScriptEvalError},
  };
  for (const auto& entry : kNames) {
    if (name == QStringView(entry.name)) return entry.number;
  }
  return kScriptThrown;
}

std::int32_t ToInt32(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok);
  return ok && value > 0 ? value : 0;
}

enum class Want { Nothing, Text, Number, Boolean };

struct Value {
  std::string text;
  double number = 0;
  bool boolean = false;
};

// The platform's value conversion, as the header describes it.
bool Convert(const QJSValue& value, Want want, Value& out) {
  switch (want) {
    case Want::Nothing:
      return true;
    case Want::Text:
      if (value.isUndefined()) return true;
      if (value.isNull()) return false;
      out.text = QStringToAnsi(value.toString());
      return true;
    case Want::Number:
      if (value.isUndefined()) return true;
      if (value.isNumber() || value.isBool()) {
        out.number = value.toNumber();
        return true;
      }
      if (value.isString()) {
        out.number = value.toNumber();
        if (std::isnan(out.number)) {
          out.number = 0;
          return false;
        }
        return true;
      }
      return false;
    case Want::Boolean:
      if (value.isNull()) return false;
      out.boolean = value.toBool();
      return true;
  }
  return false;
}

}  // namespace

void SetScriptTimeLimit(std::chrono::milliseconds limit) {
  timeLimitMs = limit.count();
}

std::chrono::milliseconds ScriptTimeLimit() {
  return std::chrono::milliseconds(timeLimitMs.load());
}

struct ScriptEngine::State {
  std::unique_ptr<QJSEngine> engine = std::make_unique<QJSEngine>();
  // Held for the engine's life: while one persistent value lives, the engine keeps its page of
  // them instead of mapping and unmapping one for every result (a measured 4x per evaluation).
  QJSValue global = engine->globalObject();
  WatchSlot slot{[e = engine.get()] { e->setInterrupted(true); }};

  // The last failure. A thrown value is kept as it is and read only when asked for.
  std::int32_t failure = 0;
  QJSValue thrown;
  QString traceTop;
  QString program;
  std::string source;
  std::string description;

  ~State() {
    // Values go before the engine that holds them.
    thrown = QJSValue();
    global = QJSValue();
  }

  void RecordOwn(std::int32_t number, std::string src, std::string text) {
    failure = number;
    thrown = QJSValue();
    traceTop.clear();
    program.clear();
    source = std::move(src);
    description = std::move(text);
  }

  void RecordThrown(QJSValue value, QString top, const QString& code) {
    failure = -1;  // read from the value on demand
    thrown = std::move(value);
    traceTop = std::move(top);
    program = code;
  }

  // Ends an evaluation that the watchdog may have interrupted; true when it did.
  bool Interrupted(WatchGuard& guard) {
    if (!guard.Expired()) return false;
    engine->setInterrupted(false);
    RecordOwn(kScriptInterrupted, "watchdog",
              "evaluation stopped after " + std::to_string(ScriptTimeLimit().count()) + " ms");
    return true;
  }

  bool RefuseDeep(const QString& code, bool jsonOnly) {
    if (NestingDepth(code, jsonOnly) <= kMaxScriptNesting) return false;
    RecordOwn(kScriptTooDeep, "nesting",
              "nested deeper than " + std::to_string(kMaxScriptNesting) + " levels");
    return true;
  }

  bool Run(std::string_view code, Want want, Value& out) {
    const QString text = AnsiToQString(code);
    if (RefuseDeep(text, false)) return false;
    QStringList trace;
    bool converted = false;
    {
      WatchGuard guard(slot, ScriptTimeLimit());
      QJSValue value = engine->evaluate(text, QString(), 1, &trace);
      // A conversion may call the script's own toString, so it runs under the same bound.
      if (trace.isEmpty()) converted = Convert(value, want, out);
      if (Interrupted(guard)) {
        out = Value();
        return false;
      }
      if (!trace.isEmpty()) {
        RecordThrown(std::move(value), trace.first(), text);
        return false;
      }
    }
    if (!converted) {
      out = Value();
      RecordOwn(kScriptNotConvertible, "conversion",
                "the result has no value of the kind asked for");
      return false;
    }
    return true;
  }

  ErrorInfo Describe() {
    ErrorInfo info;
    if (failure == 0) return info;
    if (failure > 0) {
      info.Number = failure;
      info.Source = source;
      info.Description = description;
      return info;
    }
    // Reading an Error object's members may run script (getters), so it is bounded too.
    WatchGuard guard(slot, ScriptTimeLimit());
    if (thrown.isError()) {
      const QString name = thrown.property(QStringLiteral("name")).toString();
      info.Number = NumberOfErrorName(name);
      info.Source = QStringToAnsi(name);
      info.Description = QStringToAnsi(thrown.property(QStringLiteral("message")).toString());
    } else {
      info.Number = kScriptThrown;
      info.Source = "exception";
      if (thrown.isString() || thrown.isNumber() || thrown.isBool()) {
        info.Description = QStringToAnsi(thrown.toString());
      } else {
        info.Description = "a value that is no Error object was thrown";
      }
    }
    if (guard.Expired()) engine->setInterrupted(false);
    // A trace entry reads "function:line:column:file"; the column is -1 when unknown.
    const QStringList parts = traceTop.split(QLatin1Char(':'));
    if (parts.size() >= 3) {
      info.Line = ToInt32(parts[1]);
      info.Column = ToInt32(parts[2]);
    }
    if (info.Number == kScriptSyntaxError && info.Line > 0) {
      const QStringList lines = program.split(QLatin1Char('\n'));
      if (info.Line <= lines.size()) info.Text = QStringToAnsi(lines[info.Line - 1].left(256));
    }
    return info;
  }
};

ScriptEngine::ScriptEngine(std::unique_ptr<State> state) : state_(std::move(state)) {}

ScriptEngine::~ScriptEngine() = default;

std::shared_ptr<ScriptEngine> ScriptEngine::Create() {
  if (!EnsureApplication()) return nullptr;
  // Making an engine reads the time zone through mktime. glibc guards that with a lock of its own
  // which the thread sanitizer cannot see; one lock here orders engines made side by side.
  static std::mutex creation;
  std::unique_lock lock(creation);
  auto state = std::make_unique<State>();
  lock.unlock();
  return std::shared_ptr<ScriptEngine>(new ScriptEngine(std::move(state)));
}

bool ScriptEngine::Eval(std::string_view code) {
  Value ignored;
  return state_->Run(code, Want::Nothing, ignored);
}

std::string ScriptEngine::EvalText(std::string_view code) {
  Value value;
  state_->Run(code, Want::Text, value);
  return std::move(value.text);
}

double ScriptEngine::EvalNumber(std::string_view code) {
  Value value;
  state_->Run(code, Want::Number, value);
  return value.number;
}

bool ScriptEngine::EvalBool(std::string_view code) {
  Value value;
  state_->Run(code, Want::Boolean, value);
  return value.boolean;
}

bool ScriptEngine::LoadJson(std::string_view name, std::string_view json) {
  State& s = *state_;
  const QString text = AnsiToQString(json);
  if (s.RefuseDeep(text, true)) return false;
  const QJSValue jsonObject = s.global.property(QStringLiteral("JSON"));
  const QJSValue parse = jsonObject.property(QStringLiteral("parse"));
  if (!parse.isCallable()) {
    s.RecordOwn(kScriptTypeError, "TypeError", "JSON.parse is not a function");
    return false;
  }
  QJSValue value;
  {
    WatchGuard guard(s.slot, ScriptTimeLimit());
    value = parse.callWithInstance(jsonObject, {QJSValue(text)});
    if (s.Interrupted(guard)) return false;
  }
  // JSON text cannot describe an Error object, so one here is what JSON.parse threw.
  if (value.isError()) {
    s.RecordThrown(std::move(value), QString(), QString());
    return false;
  }
  s.global.setProperty(AnsiToQString(name), value);
  return true;
}

bool ScriptEngine::HasGlobal(std::string_view name) {
  return state_->global.hasProperty(AnsiToQString(name));
}

ErrorInfo ScriptEngine::Error() const {
  return state_->Describe();
}

void ScriptEngine::ClearError() {
  state_->RecordOwn(0, {}, {});
}

}  // namespace dh
