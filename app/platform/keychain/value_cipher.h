#pragma once
// AES-256-GCM sealing of the store's large values in place, SHA-256 and
// random bytes, all through OpenSSL. Pure functions of their arguments: safe
// on any thread.
#include <QByteArray>
#include <QByteArrayView>

namespace orvel {

class ValueCipher {
public:
  static constexpr int kKeyBytes = 32;
  static constexpr int kNonceBytes = 12;
  static constexpr int kTagBytes = 16;
  static constexpr int kOverhead = kNonceBytes + kTagBytes;

  ValueCipher() = delete;

  // Bytes from the system's secure generator; throws KeychainException when
  // it cannot deliver.
  static QByteArray randomBytes(int count);
  // box holds nonce | plain text | tag space: fills in a fresh random nonce,
  // encrypts the text in place with aad bound in, and writes the tag. Throws
  // KeychainException on failure.
  static void seal(const QByteArray &key, const QByteArray &aad, char *box, qsizetype plainLength);
  // box holds nonce | ciphertext | tag: decrypts in place. False when the
  // tag, the key or the aad do not match (the text is then garbage).
  static bool open(const QByteArray &key, const QByteArray &aad, char *box, qsizetype boxLength);
  static QByteArray sha256(QByteArrayView data);
};

} // namespace orvel
