#include "platform/keychain/value_cipher.h"

#include "platform/keychain/keychain_exception.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace orvel {

namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const auto *bytes(const QByteArray &a) { return reinterpret_cast<const unsigned char *>(a.constData()); }
auto *bytes(QByteArray &a) { return reinterpret_cast<unsigned char *>(a.data()); }

// EVP takes int lengths: feed large buffers in pieces.
constexpr qsizetype kPiece = 1 << 24;

[[noreturn]] void cipherFailure(const char *what) {
  throw KeychainException(QStringLiteral("encryption failed (%1)").arg(QLatin1String(what)));
}

} // namespace

QByteArray ValueCipher::randomBytes(int count) {
  QByteArray out(count, Qt::Uninitialized);
  if (RAND_bytes(bytes(out), count) != 1) throw KeychainException(QStringLiteral("no secure random bytes"));
  return out;
}

QByteArray ValueCipher::seal(const QByteArray &key, const QByteArray &aad, const QByteArray &plain,
                             const QByteArray &header) {
  if (key.size() != kKeyBytes) cipherFailure("key size");
  QByteArray out(header.size() + kNonceBytes + plain.size() + kTagBytes, Qt::Uninitialized);
  const QByteArray nonce = randomBytes(kNonceBytes);
  std::copy(header.cbegin(), header.cend(), out.begin());
  std::copy(nonce.cbegin(), nonce.cend(), out.begin() + header.size());
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1)
    cipherFailure("init");
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(aad), static_cast<int>(aad.size())) != 1) cipherFailure("aad");
  unsigned char *dst = bytes(out) + header.size() + kNonceBytes;
  for (qsizetype at = 0; at < plain.size(); at += kPiece) {
    const int len = static_cast<int>(std::min(kPiece, plain.size() - at));
    if (EVP_EncryptUpdate(ctx.get(), dst + at, &n, bytes(plain) + at, len) != 1 || n != len) cipherFailure("update");
  }
  if (EVP_EncryptFinal_ex(ctx.get(), dst + plain.size(), &n) != 1) cipherFailure("final");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, dst + plain.size()) != 1) cipherFailure("tag");
  return out;
}

std::optional<QByteArray> ValueCipher::open(const QByteArray &key, const QByteArray &aad, const QByteArray &sealed,
                                            qsizetype offset) {
  if (key.size() != kKeyBytes || offset < 0 || sealed.size() - offset < kOverhead) return std::nullopt;
  const qsizetype length = sealed.size() - offset - kOverhead;
  const unsigned char *nonce = bytes(sealed) + offset;
  QByteArray plain(length, Qt::Uninitialized);
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), nonce) != 1)
    return std::nullopt;
  if (EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(aad), static_cast<int>(aad.size())) != 1) return std::nullopt;
  const unsigned char *src = nonce + kNonceBytes;
  for (qsizetype at = 0; at < length; at += kPiece) {
    const int len = static_cast<int>(std::min(kPiece, length - at));
    if (EVP_DecryptUpdate(ctx.get(), bytes(plain) + at, &n, src + at, len) != 1 || n != len) return std::nullopt;
  }
  unsigned char tag[kTagBytes];
  std::copy(src + length, src + length + kTagBytes, tag);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) != 1) return std::nullopt;
  if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + length, &n) != 1) return std::nullopt;
  return plain;
}

QByteArray ValueCipher::sha256(const QByteArray &data) {
  QByteArray out(32, Qt::Uninitialized);
  unsigned int n = 0;
  if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), bytes(out), &n, EVP_sha256(), nullptr) != 1 ||
      n != 32)
    throw KeychainException(QStringLiteral("hashing failed"));
  return out;
}

} // namespace orvel
