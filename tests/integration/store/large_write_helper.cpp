// Writes a large value through the store over the real keyring and is meant
// to be killed doing so:
//   large_write_helper SERVICE FOLDER MODE KEY BYTES
// MODE "before-reference" / "after-reference" kills itself at that moment of
// the write of BYTES times 'n'; "loop" writes BYTES times 'x' and 'y' in turn
// until it is killed, printing "writing" as each write starts.
#include "kill_switch_backend.h"
#include "platform/keychain/file_backed_secret_store.h"
#include "platform/keychain/secret_service_backend.h"
#include "support/async_helpers.h"

#include <QCoreApplication>

#include <cstdio>

using namespace orvel;
using namespace orvel::test;

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 6) {
    std::fprintf(stderr, "usage: large_write_helper SERVICE FOLDER MODE KEY BYTES\n");
    return 2;
  }
  const QString service = args[1], folder = args[2], mode = args[3], key = args[4];
  const qsizetype bytes = args[5].toLongLong();
  std::shared_ptr<KeyValueBackend> items = std::make_shared<SecretServiceBackend>(service);
  if (mode != QLatin1String("loop"))
    items = std::make_shared<KillSwitchBackend>(items, mode == QLatin1String("before-reference")
                                                           ? KillSwitchBackend::When::BeforeReference
                                                           : KillSwitchBackend::When::AfterReference);
  FileBackedSecretStore store(items, std::make_shared<SecretServiceBackend>(service + ".files"), folder);
  if (mode != QLatin1String("loop")) {
    const auto done = settle(store.write(key, QString(bytes, QLatin1Char('n'))), 120000);
    std::fprintf(stderr, "the write ended without being killed\n");
    return done->error ? 3 : 4;
  }
  for (int i = 0;; ++i) {
    std::printf("writing\n");
    std::fflush(stdout);
    const auto done = settle(store.write(key, QString(bytes, QLatin1Char(i % 2 == 0 ? 'x' : 'y'))), 120000);
    if (!done->done || done->error) return 5;
  }
}
