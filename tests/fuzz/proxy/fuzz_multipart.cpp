// The multipart parser: the first line is the content type, the rest the
// body. What it reads, written again, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "multipart_form.h"

using namespace orvel::proxy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  auto form = MultipartForm::parse(input.substr(0, newline), input.substr(newline + 1));
  if (!form) return 0;

  // Only the fields the proxy forwards are copied, as it does.
  MultipartForm out;
  for (const char *name : {"model", "prompt", "image"})
    if (const FormPart *p = form->find(name)) out.add(*p);
  std::string contentType;
  const std::string body = out.serialize(contentType);
  auto again = MultipartForm::parse(contentType, body);
  if (!again) std::abort();
  for (const char *name : {"model", "prompt", "image"}) {
    const FormPart *a = out.find(name);
    const FormPart *b = again->find(name);
    if (!a != !b) std::abort();
    if (a && a->data != b->data) std::abort();
  }
  return 0;
}
