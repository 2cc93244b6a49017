// Run a Release build without sanitizers:
//   orvel_transport_bench
// Parsing: MB/s of server-sent-event text through each provider's parser,
// fed in 4 KiB pieces. Delivery: from the moment a loopback server has
// written the last byte of an event to the moment its text piece reaches
// the caller of the message queue (real Claude provider, real HTTP client).
#include "core/timers.h"
#include "core/event_loop.h"
#include "services/api/anthropic_service.h"
#include "services/api/api_proxy_config.h"
#include "services/api/claude_stream_parser.h"
#include "services/api/gemini_stream_parser.h"
#include "services/api/openai_stream_parser.h"
#include "services/api/perplexity_stream_parser.h"
#include "services/queue/message_queue_handler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace orvel;

namespace {

// Piece texts of mixed length with some non-ASCII characters.
std::vector<std::string> pieceTexts() {
  // Makes 64 pieces. Piece i joins i%4+1 consecutive words, starting at words[i%10]; for example,
  // i=5 gives "the lazy dog, ".
  std::vector<std::string> out;
  const char *words[] = {"The ",      "quick ", "br\xC3\xB6wn ", "fox ",         "jumps over ",
                         "the lazy ", "dog, ",  "caf\xC3\xA9 ",  "\xE2\x82\xAC", "\n\n"};
  for (int i = 0; i < 64; ++i) {
    std::string t;
    for (int j = 0; j <= i % 4; ++j) t += words[(i + j) % 10];
    out.push_back(t);
  }
  return out;
}

// The text goes into the JSON string as it is, so the caller must escape it first.
std::string claudeEvent(const std::string &text) {
  return "event: content_block_delta\ndata: "
         "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
         text + "\"}}\n\n";
}
std::string openAIEvent(const std::string &text) {
  return "data: "
         "{\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1750000000,\"model\":\"gpt-5.4\",\"choices\":[{"
         "\"index\":0,\"delta\":{\"content\":\"" +
         text + "\"},\"finish_reason\":null}]}\n\n";
}
std::string geminiEvent(const std::string &text) {
  return "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"" + text +
         "\"}],\"role\":\"model\"},\"index\":0}],\"modelVersion\":\"gemini-2.5-pro\"}\r\n\r\n";
}
std::string perplexityEvent(const std::string &text) {
  return "data: {\"id\":\"p1\",\"model\":\"sonar-pro\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{"
         "\"role\":\"assistant\",\"content\":\"" +
         text + "\"}}]}\r\n\r\n";
}

// Repeats the pieces until the body reaches targetBytes, so the result can run past the target by
// up to one event.
std::string body(std::string (*event)(const std::string &), std::size_t targetBytes) {
  const auto texts = pieceTexts();
  std::string out;
  for (std::size_t i = 0; out.size() < targetBytes; ++i) {
    // JSON escapes for the two newline pieces.
    std::string t = texts[i % texts.size()];
    std::string escaped;
    // The words contain no quote or backslash, so a newline is the only character that needs
    // escaping here.
    for (char c : t) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    out += event(escaped);
  }
  return out;
}

template <class Parser> void parseBody(benchmark::State &state, std::string (*event)(const std::string &)) {
  // The 4 MiB body is built once, outside the timed loop; each iteration times only a fresh parser
  // working through it.
  const std::string text = body(event, 4 << 20);
  constexpr std::size_t kPiece = 4096;
  for (auto _ : state) {
    std::size_t count = 0;
    Parser parser([&count](QString piece) { count += static_cast<std::size_t>(piece.size()); }, [] { return false; });
    // Slices of 4096 bytes cut events, and sometimes multi-byte UTF-8 sequences, across separate
    // feed calls, so the parser has to carry partial input over between calls. The last slice is
    // shorter: n takes whatever bytes remain.
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
      const std::size_t n = std::min(kPiece, text.size() - at);
      parser.feed(QByteArrayView(text.data() + at, static_cast<qsizetype>(n)));
    }
    parser.finish(true);
    benchmark::DoNotOptimize(count);
  }
  // Bytes are counted as iterations times the body size, so the report gives throughput in MB/s.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ParseClaude(benchmark::State &s) { parseBody<ClaudeStreamParser>(s, claudeEvent); }
void BM_ParseOpenAI(benchmark::State &s) { parseBody<OpenAIStreamParser>(s, openAIEvent); }
void BM_ParseGemini(benchmark::State &s) { parseBody<GeminiStreamParser>(s, geminiEvent); }
void BM_ParsePerplexity(benchmark::State &s) { parseBody<PerplexityStreamParser>(s, perplexityEvent); }
BENCHMARK(BM_ParseClaude)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOpenAI)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseGemini)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePerplexity)->Unit(benchmark::kMillisecond);

// A proxy that answers one streamed request and then writes one event each
// time it is asked to, noting when the event's last byte was written.
class EventSource {
public:
  EventSource() {
    // Port 0 lets the system choose a free port, which port() then reads back.
    _server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      _socket = _server.nextPendingConnection();
      _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      QObject::connect(_socket, &QTcpSocket::readyRead, [this] {
        _request += _socket->readAll();
        const int headEnd = _request.indexOf("\r\n\r\n");
        if (_answered || headEnd < 0) return;
        // Searches a lowercased copy so the header name matches in any case. ASCII lowercasing
        // keeps the length the same, so the offsets found apply to _request as well. 15 is the
        // length of "content-length:"; for example, "Content-Length: 42\r\n" gives " 42", which
        // trims to 42.
        const int lengthAt = _request.toLower().indexOf("content-length:");
        const int length =
            lengthAt < 0 ? 0 : _request.mid(lengthAt + 15, _request.indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toInt();
        // Waits until the headers, the blank line and `length` bytes of body have all arrived
        // before answering, and answers only once.
        if (_request.size() < headEnd + 4 + length) return;
        _answered = true;
        _socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
        _socket->flush();
        if (onReady) onReady();
      });
    });
  }
  quint16 port() const { return _server.serverPort(); }
  std::function<void()> onReady;

  void sendEvent(const QByteArray &event) {
    // Chunked framing: the size in hex, CRLF, the data, CRLF. For example, a 255-byte event is
    // sent as "ff\r\n…\r\n".
    const QByteArray chunk = QByteArray::number(event.size(), 16) + "\r\n" + event + "\r\n";
    _socket->write(chunk);
    _socket->flush();
    // The time is taken after the flush, so the measured delay starts once the bytes have been
    // handed to the socket.
    writtenAt = std::chrono::steady_clock::now();
  }
  void end() {
    // A chunk of size zero ends the chunked body, which lets the stream finish.
    _socket->write("0\r\n\r\n");
    _socket->flush();
  }
  std::chrono::steady_clock::time_point writtenAt;

private:
  QTcpServer _server;
  QTcpSocket *_socket = nullptr;
  QByteArray _request;
  bool _answered = false;
};

void BM_DeliveryToQueueCaller(benchmark::State &state) {
  constexpr int kEvents = 2000;
  // Collects samples from every iteration, so the percentiles cover all three runs together.
  std::vector<double> micros;
  for (auto _ : state) {
    EventSource source;
    auto claude = std::make_shared<AnthropicService>(std::make_shared<AIService>(AIService::getAllServices()[1]));
    claude->setProxyConfig(std::make_shared<ApiProxyConfig>(nullptr, QStringLiteral("http://127.0.0.1:%1").arg(source.port())));
    RealTimers timers;
    MessageQueueHandler queue(timers);
    int received = 0;
    bool finished = false;
    const QByteArray event = QByteArray::fromStdString(claudeEvent("token "));
    Stream<QString> stream = queue.enqueueStreamingMessage("hi", claude, "bench", {});
    Subscription sub = stream.listen(
        [&](const QString &) {
          const auto now = std::chrono::steady_clock::now();
          micros.push_back(std::chrono::duration<double, std::micro>(now - source.writtenAt).count());
          if (++received == kEvents) {
            source.end();
          } else {
            // The next event is posted to the event loop rather than written here, so it goes out
            // after this listener returns. Only one event is ever in flight, which means writtenAt
            // always belongs to the event that was just delivered.
            postToEventLoop([&] { source.sendEvent(event); });
          }
        },
        {}, [&] { finished = true; });
    // The first event is sent once the proxy has answered the request headers.
    source.onReady = [&] { source.sendEvent(event); };
    QElapsedTimer guard;
    guard.start();
    while (!finished && guard.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    claude->dispose();
  }
  std::sort(micros.begin(), micros.end());
  // The index is q·(n−1), truncated. For example, with 6,000 samples, p99 is index 5939.
  auto at = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  state.counters["median_us"] = at(0.5);
  state.counters["p90_us"] = at(0.9);
  state.counters["p99_us"] = at(0.99);
  state.counters["events"] = static_cast<double>(micros.size());
}
BENCHMARK(BM_DeliveryToQueueCaller)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  // The application object exists before any benchmark runs, so the sockets and timers have a Qt
  // event loop to work in.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
