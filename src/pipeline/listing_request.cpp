#include "pipeline/listing_request.h"

#include <optional>

#include "json/random_token.h"
#include "util/date_time.h"

namespace dh {

std::string ListingUrl(const std::string& host) {
  return "https://" + host + "/ajax/yuming/guoqi.ashx?t=" + RandomToken() + "&type=en";
}

std::string ListingBody(int page, const std::string& maxLength) {
  return "pageIndex=" + std::to_string(page) +
         "&pageCount=100&action=&position=1&unposition=1&doublep=undefined&regdate=0&deldate=" +
         FormatDateTime(std::nullopt, 1, 1) + "&show=undefined&type=jet&rtype=jet&strlen=1," +
         maxLength + "&ddlclass=0&seo=&suffix=.com,.net,&orderby=&fan";
}

}  // namespace dh
