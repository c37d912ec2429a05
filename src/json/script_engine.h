#pragma once
// A JavaScript engine with one global scope, fed and read in program text (code page 936).
// Every evaluation is bounded by a process-wide time limit; a script that runs longer is
// interrupted, counts as failed, and the engine works normally afterwards.
//
// Each engine belongs to the thread that created it. The engine library needs an application
// object in the process: when the program has made none before the first engine, one is made
// on a thread of its own and ended at exit. A program that makes its own makes it first.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dh {

// The last failure of an engine, named after the fields of a script Error object. Number is 0
// when nothing failed. Line and Column are 1-based; 0 when the engine does not tell them.
struct ErrorInfo {
  std::int32_t Number = 0;
  std::string Source;
  std::string Description;
  std::string HelpFile;
  std::int32_t HelpContext = 0;
  std::string Text;  // the source line, for code that does not compile
  std::int32_t Line = 0;
  std::int32_t Column = 0;
};

// Values of ErrorInfo::Number.
enum ScriptErrorNumber : std::int32_t {
  kScriptThrown = 1,  // an Error, or a thrown value that is no Error object
  kScriptSyntaxError = 2,
  kScriptReferenceError = 3,
  kScriptTypeError = 4,
  kScriptRangeError = 5,
  kScriptUriError = 6,
  kScriptEvalError = 7,
  kScriptInterrupted = 8,      // ran past the time limit
  kScriptTooDeep = 9,          // nested deeper than kMaxScriptNesting; not run
  kScriptNotConvertible = 10,  // the result cannot be taken as the kind asked for
  kScriptNoEngine = 11,
};

// Brackets nested deeper than this are refused before the engine sees the text: its parsers
// recurse on the native stack.
inline constexpr int kMaxScriptNesting = 1000;

// The bound of every evaluation, process-wide; 5 s unless set.
void SetScriptTimeLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds ScriptTimeLimit();

class ScriptEngine {
 public:
  // A new engine, or nullptr when none can be had.
  static std::shared_ptr<ScriptEngine> Create();

  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // The value of the last expression of `code`, run in the global scope, taken as text, number
  // or boolean. Failure (an exception, the time limit, a value that does not convert) gives
  // empty text, 0 or false and is recorded. Conversions: undefined reads as "", 0, false; null
  // does not convert to text or number; a string reads as a number only when it is numeric;
  // numbers become text as the script writes them; objects become text by their toString and
  // do not convert to numbers.
  std::string EvalText(std::string_view code);
  double EvalNumber(std::string_view code);
  bool EvalBool(std::string_view code);
  // Runs `code` as global code, result dropped: its functions and vars become globals, and what
  // a failing script defined before it failed stays. False on failure.
  bool Eval(std::string_view code);

  // Sets the global `name` to the value that JSON text `json` describes. The text is handed to
  // the engine's JSON.parse as a string and never runs as code. On failure nothing is set.
  bool LoadJson(std::string_view name, std::string_view json);

  // Whether the global object has a property `name` (own or inherited); asks no script.
  bool HasGlobal(std::string_view name);

  // The last failure, kept until the next one or ClearError().
  ErrorInfo Error() const;
  void ClearError();

 private:
  struct State;
  explicit ScriptEngine(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace dh
