#include "json/json_doc.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "json/json_prelude.h"
#include "util/text.h"

namespace dh {
namespace {

// Turns the backslash placeholder back into a backslash in every text handed out.
constexpr char kRestore[] = ".replace(str_reg, '\\\\')";

// "[2020年7月20日20时0分0秒]" in code page 936: a date-like text that data does not contain.
constexpr char kLeafSeparator[] =
    "[2020\xC4\xEA"
    "7\xD4\xC2"
    "20\xC8\xD5"
    "20\xCA\xB1"
    "0\xB7\xD6"
    "0\xC3\xEB]";

std::string Decimal(std::int32_t value) {
  return std::to_string(value);
}

// printf's "%.13g" with a point, whatever the locale.
std::string NumberText(double number) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::general, 13);
  return std::string(buffer, result.ptr);
}

std::int32_t ToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

std::string Quoted(const std::string& value, bool asExpression) {
  return asExpression ? value : "'" + value + "'";
}

bool IsIdentifierPart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

// The name a path beginning with the root's name starts with when that name is longer (the
// path data starts with da), provided a member access or the end follows it; else empty.
std::string_view LongerLeadingName(std::string_view path, std::string_view rootName) {
  if (path.size() <= rootName.size() || !IsIdentifierPart(path[rootName.size()])) return {};
  size_t end = rootName.size();
  while (end < path.size() && IsIdentifierPart(path[end])) ++end;
  if (end < path.size() && path[end] != '.' && path[end] != '[') return {};
  return path.substr(0, end);
}

std::unique_ptr<JsonDoc> Adopt(std::unique_ptr<JsonDoc> temporary, const std::string& json) {
  // eval would run a copied string as code (and lose it), so a string goes in as a literal.
  temporary->Parse(json, json.starts_with('"'));
  return temporary->Clone();
}

}  // namespace

JsonDoc::JsonDoc() {
  JsonDoc::Init();
}

JsonDoc::JsonDoc(std::string rootName, std::shared_ptr<ScriptEngine> engine)
    : rootName_(std::move(rootName)), engine_(std::move(engine)) {}

JsonDoc::~JsonDoc() = default;

std::unique_ptr<JsonDoc> JsonDoc::Clone() {
  return std::unique_ptr<JsonDoc>(new JsonDoc(rootName_, engine_));
}

void JsonDoc::Init() {
  engine_ = ScriptEngine::Create();
  if (!engine_) return;
  engine_->Eval(JsonPrelude());
  engine_->Eval("var " + rootName_ +
                " = {}, str_Code = String.fromCharCode(9216), str_reg = new RegExp(str_Code, 'g')");
}

bool JsonDoc::Reload(ErrorInfo* errorInfo) {
  if (engine_) {
    engine_.reset();
    Init();
  }
  if (!engine_) {
    if (errorInfo) {
      *errorInfo = ErrorInfo();
      errorInfo->Number = kScriptNoEngine;
      errorInfo->Source = "engine";
      errorInfo->Description = "no script engine can be had";
    }
    return false;
  }
  engine_->Eval("var " + rootName_ + " = null");
  return true;
}

bool JsonDoc::Finish(ErrorInfo* errorInfo) {
  if (errorInfo) *errorInfo = engine_->Error();
  return EvalBool(rootName_ + " != null");
}

bool JsonDoc::Parse(std::string text, bool asLiteral, ErrorInfo* errorInfo) {
  if (!Reload(errorInfo)) return false;
  engine_->Eval(asLiteral ? "var " + rootName_ + " = " + text
                          : "var " + rootName_ + " = eval(" + text + ")");
  return Finish(errorInfo);
}

bool JsonDoc::ParseData(std::string text, ErrorInfo* errorInfo) {
  if (!Reload(errorInfo)) return false;
  engine_->LoadJson(rootName_, text);
  return Finish(errorInfo);
}

bool JsonDoc::Clear() {
  return EvalBool(rootName_ + " = {}");
}

std::string JsonDoc::ToText() {
  return EvalText("JSON.stringify(" + rootName_ + ")" + kRestore);
}

bool JsonDoc::ResolvePath(std::string& path) {
  if (path.starts_with(rootName_)) {
    // A path like data[0].x names no global, so its evaluation could only fail: it is skipped,
    // saving a third of the cost of each collector read.
    const std::string_view name = LongerLeadingName(path, rootName_);
    const bool unbound = !name.empty() && engine_ && !engine_->HasGlobal(name);
    if (!unbound && EvalBool(path + " != null")) return true;
  }
  if (path.empty()) {
    path = rootName_;
  } else if (path.front() == '[') {
    path = rootName_ + path;
  } else {
    path = rootName_ + "." + path;
  }
  return EvalBool(path + " != null");
}

bool JsonDoc::SetValue(std::string path, std::string value, bool asExpression) {
  const bool exists = ResolvePath(path);
  if (!asExpression) {
    std::string escaped = ReplaceText(value, "\\", "\\\\");
    escaped = ReplaceText(escaped, "'", "\\'");
    escaped = ReplaceText(escaped, "\"", "\\\"");
    escaped = ReplaceText(escaped, "\r", "\\r");
    escaped = ReplaceText(escaped, "\n", "\\n");
    return EvalBool(path + " = '" + escaped + "'.replace(/\\\\/g, str_Code)");
  }
  // An empty value stands for an empty object in both branches, not only in the merge.
  if (value.empty()) value = "{}";
  const std::string tag = EvalText("Object.prototype.toString.call(" + path + ")");
  if (exists && tag == "[object Object]") {
    return EvalBool(path + " = get__extend(" + path + ", " + value + ")");
  }
  return EvalBool(path + " = eval(" + value + ")");
}

bool JsonDoc::SetExpression(std::string path, std::string expression) {
  ResolvePath(path);
  return EvalBool(path + " = eval(" + expression + ")");
}

bool JsonDoc::Exists(std::string path) {
  return ResolvePath(path);
}

std::int32_t JsonDoc::TypeOf(std::string path) {
  ResolvePath(path);
  if (EvalBool(path + " == null")) return 0;
  const std::string tag = EvalText("Object.prototype.toString.call(" + path + ")");
  if (tag == "[object String]") return 6;
  if (tag == "[object Array]") return 5;
  if (tag == "[object Object]") return 4;
  if (tag == "[object Number]") return 2;
  if (tag == "[object Boolean]") return 1;
  return -1;
}

std::string JsonDoc::GetText(std::string path, bool asJson) {
  ResolvePath(path);
  if (asJson) return EvalText("JSON.stringify(" + path + ")" + kRestore);
  return EvalText(path + ".toString()" + kRestore);
}

int JsonDoc::MemberNames(std::vector<std::string>& names, std::string path) {
  ResolvePath(path);
  names = SplitText(EvalText("get__name_All(" + path + ")"), "\r\n");
  return static_cast<int>(names.size());
}

std::int32_t JsonDoc::Count(std::string path) {
  ResolvePath(path);
  return ToInt32(EvalNumber("get__count(" + path + ")"));
}

std::unique_ptr<JsonDoc> JsonDoc::GetObject(std::string path) {
  auto temporary = std::make_unique<JsonDoc>();
  ResolvePath(path);
  return Adopt(std::move(temporary), EvalText("JSON.stringify(" + path + ")" + kRestore));
}

bool JsonDoc::AddItem(std::string value, std::string path, bool asExpression, bool atFront) {
  ResolvePath(path);
  return EvalBool("if (Object.prototype.toString.call(" + path + ") != '[object Array]') { " +
                  path + " = new Array() } " + path + (atFront ? ".unshift(" : ".push(") +
                  Quoted(value, asExpression) + ")");
}

std::unique_ptr<JsonDoc> JsonDoc::GetItemObject(std::int32_t index, std::string path) {
  auto temporary = std::make_unique<JsonDoc>();
  ResolvePath(path);
  return Adopt(std::move(temporary),
               EvalText("JSON.stringify(" + path + "[" + Decimal(index) + "])" + kRestore));
}

std::string JsonDoc::GetItemText(std::int32_t index, std::string path, bool asJson) {
  ResolvePath(path);
  const std::string item = path + "[" + Decimal(index) + "]";
  if (asJson) return EvalText("JSON.stringify(" + item + ")" + kRestore);
  // Elements of every kind read as their toString text, as GetText reads members.
  return EvalText(item + ".toString()" + kRestore);
}

bool JsonDoc::SetItem(std::int32_t index, std::string path, std::string value, bool asExpression) {
  ResolvePath(path);
  return EvalBool(path + "[" + Decimal(index) + "] = " + Quoted(value, asExpression));
}

bool JsonDoc::RemoveItem(std::int32_t index, std::string path) {
  ResolvePath(path);
  return EvalBool(path + ".splice(" + Decimal(index) + ", 1)");
}

bool JsonDoc::Remove(std::string path) {
  ResolvePath(path);
  return EvalBool("delete " + path);
}

bool JsonDoc::SetNumber(std::string path, double number) {
  ResolvePath(path);
  return EvalBool(path + " = " + NumberText(number));
}

double JsonDoc::GetNumber(std::string path) {
  ResolvePath(path);
  return EvalNumber(path);
}

std::string JsonDoc::GetJson(std::string path) {
  ResolvePath(path);
  return EvalText("JSON.stringify(" + path + ")" + kRestore);
}

std::shared_ptr<ScriptEngine> JsonDoc::GetEngine() {
  return engine_;
}

int JsonDoc::LeafValues(std::vector<std::string>& values, std::string path, bool recursive) {
  ResolvePath(path);
  Eval("var str_all = new Array()");
  Eval("get__nodeValue(" + path + ", " + (recursive ? "true" : "false") + ")");
  values =
      SplitText(EvalText(std::string("str_all.join('") + kLeafSeparator + "')"), kLeafSeparator);
  return static_cast<int>(values.size());
}

std::string JsonDoc::EvalText(const std::string& code) {
  return engine_ ? engine_->EvalText(code) : std::string();
}

double JsonDoc::EvalNumber(const std::string& code) {
  return engine_ ? engine_->EvalNumber(code) : 0.0;
}

bool JsonDoc::EvalBool(const std::string& code) {
  return engine_ && engine_->EvalBool(code);
}

bool JsonDoc::Eval(const std::string& code) {
  return engine_ && engine_->Eval(code);
}

}  // namespace dh
