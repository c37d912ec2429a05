#pragma once
// A JSON document held in a script engine as the global variable named by RootName() ("da"),
// queried and edited by evaluating short expressions built around a path. A path is relative to
// the root (data, data[0].Fulldomain, [2], the empty path) or a full expression beginning with
// the root's name. Texts are program text (code page 936); failures give empty text, 0 or false.
// An object and its engine belong to the thread that made them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json/script_engine.h"

namespace dh {

class JsonDoc {
 public:
  JsonDoc();
  JsonDoc(const JsonDoc&) = delete;
  JsonDoc& operator=(const JsonDoc&) = delete;

  virtual ~JsonDoc();
  // A second object on the same engine: edits through either are seen by both until one of
  // them loads a document.
  virtual std::unique_ptr<JsonDoc> Clone();
  // A new engine with the helper script and an empty root object.
  virtual void Init();
  // Loads `text` into a fresh engine as a script expression (as a literal with `asLiteral`).
  // True when the root is neither null nor undefined. Runs `text` as code: for replies from
  // elsewhere use ParseData.
  virtual bool Parse(std::string text, bool asLiteral = false, ErrorInfo* errorInfo = nullptr);
  virtual bool Clear();
  virtual std::string ToText();
  virtual bool SetValue(std::string path, std::string value, bool asExpression = false);
  virtual bool SetExpression(std::string path, std::string expression);
  // Turns `path` into a full expression; true when it has a value that is neither null nor
  // undefined.
  virtual bool ResolvePath(std::string& path);
  virtual bool Exists(std::string path);
  // 0 null or undefined, 1 boolean, 2 number, 4 object, 5 array, 6 string, -1 anything else
  // or a path that cannot be evaluated.
  virtual std::int32_t TypeOf(std::string path);
  virtual std::string GetText(std::string path, bool asJson = false);
  virtual int MemberNames(std::vector<std::string>& names, std::string path);
  virtual std::int32_t Count(std::string path);
  // A document of its own holding a copy of the value at `path`.
  virtual std::unique_ptr<JsonDoc> GetObject(std::string path);
  virtual bool AddItem(std::string value, std::string path, bool asExpression = false,
                       bool atFront = false);
  virtual std::unique_ptr<JsonDoc> GetItemObject(std::int32_t index, std::string path);
  virtual std::string GetItemText(std::int32_t index, std::string path, bool asJson = false);
  virtual bool SetItem(std::int32_t index, std::string path, std::string value,
                       bool asExpression = false);
  virtual bool RemoveItem(std::int32_t index, std::string path);
  virtual bool Remove(std::string path);
  virtual bool SetNumber(std::string path, double number);
  virtual double GetNumber(std::string path);
  virtual std::string GetJson(std::string path);
  virtual std::shared_ptr<ScriptEngine> GetEngine();
  virtual int LeafValues(std::vector<std::string>& values, std::string path,
                         bool recursive = false);

  // Loads JSON text into a fresh engine as data only: the text goes to JSON.parse as a string
  // and never runs as code. On failure the root is null and `errorInfo` says why.
  bool ParseData(std::string text, ErrorInfo* errorInfo = nullptr);

  const std::string& RootName() const { return rootName_; }

 private:
  JsonDoc(std::string rootName, std::shared_ptr<ScriptEngine> engine);

  // The common start of Parse and ParseData; false when no engine can be had.
  bool Reload(ErrorInfo* errorInfo);
  bool Finish(ErrorInfo* errorInfo);
  std::string EvalText(const std::string& code);
  double EvalNumber(const std::string& code);
  bool EvalBool(const std::string& code);
  bool Eval(const std::string& code);

  std::string rootName_ = "da";
  std::shared_ptr<ScriptEngine> engine_;
};

}  // namespace dh
