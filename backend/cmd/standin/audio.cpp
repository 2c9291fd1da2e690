// Speech answers that play: the MP3 carries an ID3v2.4 tag whose TXXX frame names the model and
// voice the call asked for, so a test can tell which call it came from; the WAV is made here.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "standin.h"

namespace loomhall::standin {
namespace {

void putSyncsafe(std::string& out, uint32_t n) {
  for (int shift = 21; shift >= 0; shift -= 7)
    out.push_back(static_cast<char>((n >> shift) & 0x7F));
}

void putLE(std::string& out, uint32_t n, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

std::string id3Tag(const std::string& label) {
  std::string frame = "\x03";  // UTF-8
  frame += "standin";
  frame.push_back('\0');
  frame += label;
  std::string tag = "ID3";
  tag += std::string("\x04\x00\x00", 3);
  putSyncsafe(tag, static_cast<uint32_t>(10 + frame.size()));
  tag += "TXXX";
  putSyncsafe(tag, static_cast<uint32_t>(frame.size()));
  tag += std::string(2, '\0');
  return tag + frame;
}

// One second of a 16-bit mono tone; the label rides in a LIST/INFO comment.
std::string wav(const std::string& label) {
  constexpr uint32_t rate = 16000;
  std::string pcm;
  for (uint32_t i = 0; i < rate; ++i) {
    double v = std::sin(2 * std::numbers::pi * 330.0 * i / rate) * 8000;
    putLE(pcm, static_cast<uint16_t>(static_cast<int16_t>(v)), 2);
  }
  std::string text = label;
  text.push_back('\0');
  if (text.size() % 2) text.push_back('\0');
  std::string list = "INFOICMT";
  putLE(list, static_cast<uint32_t>(text.size()), 4);
  list += text;
  std::string body = "WAVEfmt ";
  putLE(body, 16, 4);
  putLE(body, 1, 2);  // PCM
  putLE(body, 1, 2);  // mono
  putLE(body, rate, 4);
  putLE(body, rate * 2, 4);  // bytes a second
  putLE(body, 2, 2);         // block
  putLE(body, 16, 2);        // bits
  body += "LIST";
  putLE(body, static_cast<uint32_t>(list.size()), 4);
  body += list;
  body += "data";
  putLE(body, static_cast<uint32_t>(pcm.size()), 4);
  body += pcm;
  std::string out = "RIFF";
  putLE(out, static_cast<uint32_t>(body.size()), 4);
  return out + body;
}

}  // namespace

std::optional<Reply> SpeechAudio(const std::string& format, const std::string& label) {
  if (format == "wav") return Reply{200, wav(label), "audio/wav"};
  if (!format.empty() && format != "mp3") return std::nullopt;
  return SpeechMP3(id3Tag(label));
}

}  // namespace loomhall::standin
