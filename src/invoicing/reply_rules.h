// Reading the invoice service's flattened replies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "access/access.h"

namespace invoicing {

// The element names the service's operations read (upper case).
const std::vector<std::string>& wsfe_reply_names();

using taxaccess::first_value;
using taxaccess::has_name;

// What HAYERRORES_FAC decides, without its boxes and lines.
bool reply_reports_error(const taxaccess::FlatReply& reply);

}  // namespace invoicing
