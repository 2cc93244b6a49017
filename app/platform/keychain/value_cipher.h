#pragma once
// AES-256-GCM sealing of the store's large values, SHA-256 and random bytes,
// all through OpenSSL. Pure functions of their arguments: safe on any thread.
#include <QByteArray>

#include <optional>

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
  // header | nonce | ciphertext | tag, with a fresh random nonce and aad
  // bound in (the header is not). Throws KeychainException on failure.
  static QByteArray seal(const QByteArray &key, const QByteArray &aad, const QByteArray &plain,
                         const QByteArray &header = QByteArray());
  // The plain text of sealed from offset on, or none when the tag, the key or
  // the aad do not match.
  static std::optional<QByteArray> open(const QByteArray &key, const QByteArray &aad, const QByteArray &sealed,
                                        qsizetype offset = 0);
  static QByteArray sha256(const QByteArray &data);
};

} // namespace orvel
