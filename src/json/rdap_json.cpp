#include "json/rdap_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "util/text.h"

namespace dh {
namespace {

// A domain reply runs to a few kilobytes and IANA's bootstrap to tens of them; anything far
// larger is no document of either kind and is not handed to the parser.
constexpr std::size_t kLargestReply = 4u << 20;
constexpr std::size_t kLargestBootstrap = 16u << 20;

std::optional<QJsonObject> ObjectOf(std::string_view body, std::size_t largest) {
  if (body.size() > largest) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(body.data(), static_cast<qsizetype>(body.size())), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

std::string Utf8(const QJsonValue& value) {
  return value.isString() ? value.toString().toStdString() : std::string();
}

// The "fn" of a jCard: ["vcard", [["fn", {}, "text", "Example Registrar"], ...]].
std::string FormattedName(const QJsonValue& vcardArray) {
  const QJsonArray card = vcardArray.toArray();
  if (card.size() < 2 || card.at(0).toString() != QStringLiteral("vcard")) return {};
  for (const QJsonValue& property : card.at(1).toArray()) {
    const QJsonArray parts = property.toArray();
    if (parts.size() >= 4 && parts.at(0).toString() == QStringLiteral("fn")) {
      return Utf8(parts.at(3));
    }
  }
  return {};
}

bool HasRole(const QJsonObject& entity, const QString& role) {
  for (const QJsonValue& each : entity.value(QStringLiteral("roles")).toArray()) {
    if (each.toString() == role) return true;
  }
  return false;
}

std::string Registrar(const QJsonObject& domain) {
  for (const QJsonValue& each : domain.value(QStringLiteral("entities")).toArray()) {
    const QJsonObject entity = each.toObject();
    if (!HasRole(entity, QStringLiteral("registrar"))) continue;
    std::string name = FormattedName(entity.value(QStringLiteral("vcardArray")));
    return name.empty() ? Utf8(entity.value(QStringLiteral("handle"))) : name;
  }
  return {};
}

std::string Expiration(const QJsonObject& domain) {
  for (const QJsonValue& each : domain.value(QStringLiteral("events")).toArray()) {
    const QJsonObject event = each.toObject();
    if (event.value(QStringLiteral("eventAction")).toString() == QStringLiteral("expiration")) {
      return Utf8(event.value(QStringLiteral("eventDate")));
    }
  }
  return {};
}

std::string Suffix(const QJsonValue& value) {
  std::string text = AsciiLowered(Utf8(value));
  while (!text.empty() && text.front() == '.') text.erase(0, 1);
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

std::optional<RdapDomainReply> ReadRdapDomainReply(std::string_view body) {
  const std::optional<QJsonObject> object = ObjectOf(body, kLargestReply);
  if (!object) return std::nullopt;
  RdapDomainReply reply;
  reply.domain =
      object->value(QStringLiteral("objectClassName")).toString() == QStringLiteral("domain");
  if (!reply.domain) return reply;
  reply.ldhName = Utf8(object->value(QStringLiteral("ldhName")));
  reply.registrar = Registrar(*object);
  reply.expires = Expiration(*object);
  return reply;
}

std::optional<std::vector<RdapService>> ReadRdapBootstrap(std::string_view body) {
  const std::optional<QJsonObject> object = ObjectOf(body, kLargestBootstrap);
  if (!object || !object->value(QStringLiteral("services")).isArray()) return std::nullopt;
  std::vector<RdapService> services;
  // Each service is [[suffixes...], [urls...]].
  for (const QJsonValue& each : object->value(QStringLiteral("services")).toArray()) {
    const QJsonArray pair = each.toArray();
    if (pair.size() < 2) continue;
    RdapService service;
    for (const QJsonValue& suffix : pair.at(0).toArray()) {
      if (std::string text = Suffix(suffix); !text.empty()) service.suffixes.push_back(text);
    }
    for (const QJsonValue& url : pair.at(1).toArray()) {
      if (std::string text = Utf8(url); !text.empty()) service.urls.push_back(text);
    }
    if (!service.suffixes.empty() && !service.urls.empty()) services.push_back(std::move(service));
  }
  return services;
}

}  // namespace dh
