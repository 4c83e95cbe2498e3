// Reading the invoice service's flattened replies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "access/access.h"

namespace invoicing {

// The element names the service's operations read (upper case).
const std::vector<std::string>& wsfe_reply_names();

// Value of the first pair named exactly `name`; "" when there is none.
std::string first_value(const taxaccess::FlatReply& reply, std::string_view name);
bool has_name(const taxaccess::FlatReply& reply, std::string_view name);

// What HAYERRORES_FAC decides, without its boxes and lines.
bool reply_reports_error(const taxaccess::FlatReply& reply);

}  // namespace invoicing
