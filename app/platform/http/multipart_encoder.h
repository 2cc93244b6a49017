#pragma once
// Encodes multipart/form-data bodies (RFC 7578) the way browsers quote
// their parameters. We encode them ourselves so that a multipart upload is
// sent through the same once-only body as every other POST.
#include "platform/http/http_types.h"

namespace orvel {

struct EncodedMultipart {
  QByteArray contentType; // "multipart/form-data; boundary=..."
  QByteArray body;
};

EncodedMultipart encodeMultipart(const QList<MultipartPart> &parts);

} // namespace orvel
