/*
 * Seals and opens buffers in place with AES-256-GCM through OpenSSL's EVP calls, and also computes
 * SHA-256 and random bytes. A box is laid out as nonce (12 bytes) | text | tag (16 bytes): seal
 * writes the nonce into the box first and then uses those box bytes as the IV, and open reads the
 * IV back from the same place. Both feed the text in pieces so EVP's int lengths never overflow,
 * and the context is freed on every exit path.
 */
#include "platform/keychain/value_cipher.h"

#include "platform/keychain/keychain_exception.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace orvel {

namespace {

// Lets unique_ptr free the EVP context on every exit, including the throws from cipherFailure.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const auto *bytes(const QByteArray &a) { return reinterpret_cast<const unsigned char *>(a.constData()); }
auto *bytes(char *p) { return reinterpret_cast<unsigned char *>(p); }

// EVP takes int lengths: feed large buffers in pieces.
constexpr qsizetype kPiece = 1 << 24;

// The message names only the failed step, never the key or the text.
[[noreturn]] void cipherFailure(const char *what) {
  throw KeychainException(QStringLiteral("encryption failed (%1)").arg(QLatin1String(what)));
}

} // namespace

QByteArray ValueCipher::randomBytes(int count) {
  QByteArray out(count, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
    throw KeychainException(QStringLiteral("no secure random bytes"));
  return out;
}

// box must have room for kNonceBytes + plainLength + kTagBytes; the nonce must sit in the box
// before init, because init reads the IV from box.
void ValueCipher::seal(const QByteArray &key, const QByteArray &aad, char *box, qsizetype plainLength) {
  if (key.size() != kKeyBytes) cipherFailure("key size");
  const QByteArray nonce = randomBytes(kNonceBytes);
  std::copy(nonce.cbegin(), nonce.cend(), box);
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(box)) != 1) cipherFailure("init");
  // A null output buffer makes this update authenticate aad without encrypting it, so open must be
  // given the same aad.
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(aad), static_cast<int>(aad.size())) != 1) cipherFailure("aad");
  unsigned char *text = bytes(box) + kNonceBytes;
  // GCM is a stream mode, so each update must give back exactly len bytes. Example: 40 MiB of text
  // goes in pieces of 16, 16 and 8 MiB.
  for (qsizetype at = 0; at < plainLength; at += kPiece) {
    const int len = static_cast<int>(std::min(kPiece, plainLength - at));
    if (EVP_EncryptUpdate(ctx.get(), text + at, &n, text + at, len) != 1 || n != len) cipherFailure("update");
  }
  // GCM's final step writes no bytes here, so the tag that follows fills the tag space right after
  // the text.
  if (EVP_EncryptFinal_ex(ctx.get(), text + plainLength, &n) != 1) cipherFailure("final");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, text + plainLength) != 1) cipherFailure("tag");
}

// Answers false instead of throwing. A box shorter than kOverhead (28) cannot hold a nonce and a
// tag; a 128-byte box holds 100 bytes of text.
bool ValueCipher::open(const QByteArray &key, const QByteArray &aad, char *box, qsizetype boxLength) {
  if (key.size() != kKeyBytes || boxLength < kOverhead) return false;
  const qsizetype length = boxLength - kOverhead;
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(box)) != 1) return false;
  if (EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(aad), static_cast<int>(aad.size())) != 1) return false;
  unsigned char *text = bytes(box) + kNonceBytes;
  for (qsizetype at = 0; at < length; at += kPiece) {
    const int len = static_cast<int>(std::min(kPiece, length - at));
    if (EVP_DecryptUpdate(ctx.get(), text + at, &n, text + at, len) != 1 || n != len) return false;
  }
  unsigned char tag[kTagBytes];
  // The expected tag is the box's last 16 bytes; it has to be set before the final step checks it.
  std::copy(text + length, text + length + kTagBytes, tag);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) != 1) return false;
  unsigned char end[16];
  // The tag is checked only here, after the text in the box has already been overwritten.
  return EVP_DecryptFinal_ex(ctx.get(), end, &n) == 1;
}

QByteArray ValueCipher::sha256(QByteArrayView data) {
  QByteArray out(32, Qt::Uninitialized);
  unsigned int n = 0;
  if (EVP_Digest(data.data(), static_cast<size_t>(data.size()), reinterpret_cast<unsigned char *>(out.data()), &n, EVP_sha256(),
                 nullptr) != 1 ||
      n != 32)
    throw KeychainException(QStringLiteral("hashing failed"));
  return out;
}

} // namespace orvel
