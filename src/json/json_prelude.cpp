#include "json/json_prelude.h"

namespace dh {
namespace {

// get__nodeValue and get__name_All pass over functions because the two additions at the end are
// enumerable on every object and so met by every for-in loop.
constexpr std::string_view kPrelude = R"js(
function get__nodeValue(str_json, recursion) {
  for (var i in str_json) {
    var a = Object.prototype.toString.call(str_json[i]);
    if (a == '[object Object]' || a == '[object Array]') {
      if (recursion) get__nodeValue(str_json[i], recursion);
    } else if (a == '[object String]' || a == '[object Number]' || a == '[object Boolean]') {
      str_all.push(str_json[i]);
    }
  }
  return str_all;
}

function get__count(c) {
  return Object.prototype.toString.call(c) == '[object Array]' ? c.length : 0;
}

function get__name_All(a) {
  if (Object.prototype.toString.call(a) != '[object Object]') return '';
  var names = [];
  for (var k in a) {
    if (typeof a[k] != 'function') names.push(k);
  }
  return names.join('\r\n');
}

function get__extend(target, source) {
  if (Object.prototype.toString.call(target) == '[object Array]') {
    for (var n = 0; n < source.length; n++) target.push(source[n]);
    return target;
  }
  for (var k in source) {
    switch (typeof target[k]) {
      case 'string':
      case 'boolean':
      case 'undefined':
      case 'number':
        target[k] = source[k];
        break;
      case 'object':
        // null has no members to merge into: it is replaced like a scalar.
        target[k] = target[k] === null ? source[k] : get__extend(target[k], source[k]);
        break;
      default:
        break;
    }
  }
  return target;
}

if (typeof JSON != 'object') {
  JSON = {};
}

if (typeof Object.prototype.toJSONString != 'function') {
  Object.prototype.toJSONString = function (filter) {
    return JSON.stringify(this, filter);
  };
  Object.prototype.parseJSON = function (filter) {
    return JSON.parse(this, filter);
  };
}
)js";

}  // namespace

std::string_view JsonPrelude() {
  return kPrelude;
}

}  // namespace dh
