// fakehost_iso_log: the text log of the fake ISO host, written by the host and read back by
// the tests. One line per event:
//
//   A <n>                              connection n accepted
//   F <n>                              connection n closed
//   R <prefix hex> <MTI> <bit>=<value> ...   a message received (prefix: the network's, hex;
//                                            "-" when the message has none)
//   E <prefix hex> <MTI> <bit>=<value> ...   a message sent
//   X <hex>                            a frame received that is no readable message
//
// Values are escaped: a blank, a backslash and every byte outside 0x21-0x7E as \xHH.
// Header-only.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "isoteste.h"

namespace fakehost_iso {

inline std::string Escapa(const std::string &v) {
  std::string s;
  for (unsigned char c : v) {
    if (c > 0x20 && c < 0x7F && c != '\\') {
      s.push_back(static_cast<char>(c));
    } else {
      char h[8];
      snprintf(h, sizeof h, "\\x%02X", c);
      s += h;
    }
  }
  return s;
}

inline std::string Desescapa(const std::string &s) {
  std::string v;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      v.push_back(static_cast<char>(strtol(s.substr(i + 2, 2).c_str(), nullptr, 16)));
      i += 3;
    } else {
      v.push_back(s[i]);
    }
  }
  return v;
}

inline std::string Hexa(const std::string &b) {
  std::string s;
  char h[4];
  for (unsigned char c : b) {
    snprintf(h, sizeof h, "%02X", c);
    s += h;
  }
  return s;
}

// The line of a message received ('R') or sent ('E').
inline std::string LinhaMensagem(char tipo, const std::string &prefixo, const isoteste::Mensagem &m) {
  std::string l = std::string(1, tipo) + " " + (prefixo.empty() ? "-" : Hexa(prefixo)) + " " + m.mti;
  for (const auto &c : m.campos) l += " " + std::to_string(c.first) + "=" + Escapa(c.second);
  return l;
}

// A message line read back.
struct Evento {
  char tipo = 0;
  std::string prefixo;  // hex
  isoteste::Mensagem msg;
  std::string texto;    // A, F: the connection; X: the hex
  std::string Campo(int bit) const {
    auto i = msg.campos.find(bit);
    return i != msg.campos.end() ? i->second : std::string();
  }
  bool Tem(int bit) const { return msg.campos.count(bit) != 0; }
};

inline std::vector<Evento> LeLog(const std::string &conteudo) {
  std::vector<Evento> r;
  std::istringstream in(conteudo);
  for (std::string linha; std::getline(in, linha);) {
    std::istringstream l(linha);
    std::string tipo;
    if (!(l >> tipo) || tipo.size() != 1) continue;
    Evento e;
    e.tipo = tipo[0];
    if (e.tipo == 'R' || e.tipo == 'E') {
      l >> e.prefixo >> e.msg.mti;
      if (e.prefixo == "-") e.prefixo.clear();
      for (std::string w; l >> w;) {
        size_t igual = w.find('=');
        if (igual == std::string::npos) continue;
        e.msg.campos[atoi(w.substr(0, igual).c_str())] = Desescapa(w.substr(igual + 1));
      }
    } else {
      l >> e.texto;
    }
    r.push_back(e);
  }
  return r;
}

}  // namespace fakehost_iso
