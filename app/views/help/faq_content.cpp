/*
 * Holds the help page's questions and answers as a fixed list of sections, each with a title, an
 * emoji icon and its items, built once on first call and handed out by reference. Each answer is
 * put together from separate paragraphs joined by an empty line, while bullet lines inside one
 * paragraph are already split by single newlines within the literal. The list model indexes into
 * this list by section and item position, so reordering or removing entries shifts the positions
 * it stores in its rows.
 */
#include "views/help/faq_content.h"

namespace orvel {

namespace {
// Takes the paragraphs of one answer as separate narrow string literals, so a long answer can be
// written as several adjacent pieces without writing the separators by hand.
QString paragraphs(std::initializer_list<const char *> parts) {
  QStringList list;
  // The literals are plain char strings holding non-ASCII text such as the em dash, the en dash,
  // the arrow and "☰", so each is decoded as UTF-8 rather than Latin-1.
  for (const char *p : parts) list.append(QString::fromUtf8(p));
  // For example, the parts "A" and "B" give "A\n\nB"; a single part comes back unchanged with no
  // separator, and an empty list gives an empty string.
  return list.join(QStringLiteral("\n\n"));
}
} // namespace

// Callers may keep the returned reference and the positions inside it, since the same object is
// returned for the rest of the process.
const QList<FaqSection> &faqSections() {
  // The function-local static is built on the first call only, and C++ makes that first
  // initialization thread-safe. Each section is written in the member order of FaqSection as
  // {title, icon, items}, and each item as {question, answer}.
  static const QList<FaqSection> sections{
      {QStringLiteral("Getting Started"),
       QStringLiteral("🚀"),
       {
           {QStringLiteral("How does Orvel AI work?"),
            paragraphs({"Orvel AI routes your messages through our secure cloud proxy to the AI provider of your "
                        "choice — ChatGPT, Claude, Gemini, and more. You never need to create separate provider "
                        "accounts or manage provider API keys."})},
           {QStringLiteral("Do I need my own API keys?"),
            paragraphs({"No. API keys are managed on our servers — you don't need to sign up with any AI provider "
                        "or enter any keys into this app.",
                        "Just open the app, pick a model, and start chatting."})},
           {QStringLiteral("Which AI model should I use?"),
            paragraphs({"If you're not sure, start here:",
                        "• Everyday questions & writing → Gemini\n"
                        "• Complex reasoning or coding → Claude Sonnet 4.6 or GPT-5.4\n"
                        "• Image generation → GPT Image 1 Mini\n"
                        "• Video generation → Wan 2.6 (best value) or Veo 3 (highest quality)",
                        "Tap the model name at the top of the screen to switch anytime."})},
       }},
      {QStringLiteral("Images & Videos"),
       QStringLiteral("🎨"),
       {
           {QStringLiteral("How do I generate an image?"),
            paragraphs({"Switch to an image model first — tap the model name at the top and choose one like GPT "
                        "Image 1, GPT Image 1 Mini, or Nano Banana.",
                        "Then type a description of what you want, like \"a golden retriever on a beach at "
                        "sunset,\" and send it. The image will appear in the chat."})},
           {QStringLiteral("How do I edit an image I already made?"),
            paragraphs({"After an image appears in the chat, just type an edit instruction in plain English — for "
                        "example: \"make the sky more dramatic\" or \"change the dog to a cat.\"",
                        "The app automatically detects you want to edit the most recent image and routes your "
                        "request to the right editing tool. No need to attach or select anything."})},
           {QStringLiteral("How do I make a video?"),
            paragraphs({"Switch to a video model — tap the model name at the top and choose one like Wan 2.6, Veo "
                        "3, or Kling 3.0.",
                        "Type a description of the scene you want, for example: \"a cat walking through a snowy "
                        "forest.\" You can also adjust duration, resolution, and aspect ratio before sending.",
                        "Video generation takes 1–3 minutes depending on the model. A progress indicator shows "
                        "while it works."})},
           {QStringLiteral("Why is my image or video taking so long?"),
            paragraphs({"AI generation requires a lot of computing power and happens on remote servers.",
                        "• Images: usually 10–30 seconds\n"
                        "• Videos: usually 1–5 minutes (longer videos take more time)",
                        "You can keep the app open and the result will appear when it's ready. If you need to "
                        "cancel, tap the stop button that appears while generating."})},
           {QStringLiteral("How do I save a photo or video to my device?"),
            paragraphs({"Tap on any image in the chat to open it fullscreen. You'll see a Save button — tap it to "
                        "save to your camera roll or downloads folder.",
                        "For videos, a download progress bar appears after generation. Once complete, use the Save "
                        "button to keep it on your device."})},
           {QStringLiteral("Can I attach a file to my message?"),
            paragraphs({"Yes. Tap the paperclip icon in the message bar and choose a file. Supported formats are "
                        "TXT, CSV, JSON, and PDF.",
                        "Text files (TXT, CSV, JSON) are read and sent as part of your message — the AI can "
                        "summarise, analyse, or answer questions about the content.",
                        "PDFs are rendered as an image of the first page and sent to a vision-capable model "
                        "(ChatGPT, Claude, or Gemini).",
                        "After attaching a file, type your question and send — the file and your question are "
                        "delivered together."})},
       }},
      {QStringLiteral("Account & Privacy"),
       QStringLiteral("🔒"),
       {
           {QStringLiteral("Can I use this on multiple devices?"),
            paragraphs({"Yes, but conversations are stored locally on each device for privacy and do not "
                        "automatically sync.",
                        "Note: email linking is permanent once verified, so use an email address you'll have "
                        "long-term."})},
           {QStringLiteral("Is my data private? Where is it stored?"),
            paragraphs({"Your conversation history is stored securely on your device.",
                        "When you send a message, it passes through our secure cloud proxy to the AI provider. We "
                        "do not persistently store conversation content as chat history on our servers. See our "
                        "Privacy Policy for full details."})},
           {QStringLiteral("How do I start a fresh conversation?"),
            paragraphs({"Tap the pencil/compose icon in the top right corner of the main screen to start a new "
                        "conversation.",
                        "On desktop you can also press Cmd+N (Mac) or Ctrl+N (Windows/Linux).",
                        "Your old conversations are saved in the side menu — tap the hamburger icon (☰) to see "
                        "them."})},
           {QStringLiteral("Why did my image or video generation fail?"),
            paragraphs({"Common reasons:",
                        "• The prompt was flagged for safety — try rephrasing\n"
                        "• Server timeout — the AI provider's servers were slow; try again\n"
                        "• Temporary service outage — wait a moment and retry",
                        "The error message in the chat usually indicates which of these applies."})},
       }},
  };
  // Every call returns this same list, so section and item indexes stay stable between calls.
  return sections;
}

} // namespace orvel
