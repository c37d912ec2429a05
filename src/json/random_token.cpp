#include "json/random_token.h"

#include "json/script_engine.h"

namespace dh {

std::string RandomToken() {
  const std::shared_ptr<ScriptEngine> engine = ScriptEngine::Create();
  if (!engine) return {};
  engine->Eval("function time(){return Math.random().toString()}");
  return engine->EvalText("time()");
}

}  // namespace dh
