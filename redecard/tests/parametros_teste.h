// A company's signed parameter file for the table tests, written as the table load writes it:
// every value through the ini writer, folded into the signature, and the signature as [Geral] HT.
#pragma once

#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "cifraregistro.h"
#include "qd_inifile.h"
#include "redecard_teste.h"

namespace redecard_teste {

struct Valor {
  std::string secao, chave, valor;
};

inline std::string Preenche(std::string texto, size_t largura, char c) {
  texto.resize(largura, c);
  return texto;
}

// An issuer entry (74 characters): code, name, then the positions given, '0' elsewhere.
inline std::string Issuer(const std::string &codigo, const std::string &nome,
                          const std::vector<std::pair<size_t, char>> &posicoes = {}) {
  std::string e = codigo + Preenche(nome, 20, ' ');
  e.resize(74, '0');
  for (const auto &p : posicoes) e[p.first] = p.second;
  return e;
}

// A range entry (44 characters).
inline std::string Range(const std::string &inferior, const std::string &superior,
                         const std::string &issuer) {
  return Preenche(inferior + superior + issuer, 44, ' ');
}

// A crypto-key table entry (68 characters): index, flags at 2, 3, 5, 6, 7, key length, key,
// kind flag at 52.
inline std::string Cripto(const std::string &indice, const std::string &flags5,
                          const std::string &tamanho, const std::string &chave, char tipo = '0') {
  std::string e = indice + flags5.substr(0, 2) + "0" + flags5.substr(2, 3) + "00" + tamanho + chave;
  e.resize(68, ' ');
  e[52] = tipo;
  return e;
}

// The tables of one company's parameter file.
struct Parametros {
  std::vector<Valor> valores;  // [DadosDoEstabelecimento] entries in write order
  std::vector<std::pair<std::string, int>> contagens;
  int data = 20261214, hora = 93000;
  std::string versao = "0000000042";

  void Entrada(const std::string &chave, const std::string &valor) {
    valores.push_back({"DadosDoEstabelecimento", chave, valor});
  }
  void Tabela(const char *contagem, const char *formato, const std::vector<std::string> &entradas) {
    char chave[32];
    for (size_t i = 0; i < entradas.size(); ++i) {
      snprintf(chave, sizeof chave, formato, static_cast<int>(i + 1));
      Entrada(chave, entradas[i]);
    }
    contagens.emplace_back(contagem, static_cast<int>(entradas.size()));
  }

  // A complete set: terminal, 1 acquirer, 2 ranges, 2 issuers, 1 ICC, 1 AID, 1 CA key, 2
  // special BINs, 5 prompts, 2 groups, 2 crypto entries.
  static Parametros Completo() {
    Parametros p;
    std::string terminal(603, '0');
    p.Entrada("Terminal", terminal);
    p.Tabela("NumeroAcquirer", "Acquirer_%02d", {Preenche("ACQ01", 148, ' ')});
    p.Tabela("NumeroTabCripto", "Tabela_%02d",
             {Cripto("01", "10000", "32", std::string(32, 'A')), Cripto("02", "00100", "16", std::string(16, 'B'), '1')});
    p.Tabela("NumeroRanges", "Range_%03d",
             {Range("4111110000000000", "4111119999999999", "01"), Range("5500000000000000", "5599999999999999", "02")});
    p.Tabela("NumeroIssuers", "Issuer_%02d",
             {Issuer("01", "VISA", {{22, '1'}, {43, '1'}, {46, '1'}, {48, '1'}, {56, '0'}, {57, '2'}}),
              Issuer("02", "MASTER", {{24, '1'}, {44, '1'}})});
    p.Tabela("NumeroIcc", "Icc_%03d", {"ICC01"});
    p.Tabela("NumeroAid", "Aid_%03d", {std::string(174, 'A') + "003XYZ" + "002QR" + std::string(29, 'T')});
    p.Tabela("NumeroCaKey", "CaKey_%03d", {Preenche("CAKEY1", 563, ' ')});
    p.Entrada("BinsEspeciais", "518759518760");
    p.contagens.emplace_back("NumeroBinsEspeciais", 2);
    p.Tabela("NumeroGrupo", "Grupo_%02d", {"G101", "G202"});
    p.Tabela("NumeroPrompt", "Prompt_%02d",
             {Preenche("00P1", 30, ' '), Preenche("00P2", 30, ' '), Preenche("01P3", 30, ' '),
              Preenche("00P4", 30, ' '), Preenche("00P5", 30, ' '), Preenche("00P6", 30, ' ')});
    return p;
  }

  // Removes every value of a table (its entries and its count).
  void SemTabela(const std::string &contagem, const std::string &prefixo) {
    std::vector<Valor> v;
    for (const Valor &x : valores)
      if (x.chave.compare(0, prefixo.size(), prefixo) != 0) v.push_back(x);
    valores = v;
    std::vector<std::pair<std::string, int>> c;
    for (const auto &x : contagens)
      if (x.first != contagem) c.push_back(x);
    contagens = c;
  }

  // Writes the file (relative to the product root) and its signature. A value with blanks at
  // an end is quoted, as the ini writer does, so that it reads back whole.
  void Grava(Raiz &raiz, const std::string &relativo) const {
    uint8_t acumulador[ASSINATURA_ACUMULADOR];
    IniciaAssinaturaTabela(acumulador);
    auto linha = [](const std::string &chave, const std::string &valor) {
      const bool aspas = !valor.empty() && (valor.front() == ' ' || valor.back() == ' ');
      return chave + "=" + (aspas ? "\"" + valor + "\"" : valor) + "\r\n";
    };
    std::string texto = "[DadosDoEstabelecimento]\r\n";
    for (const Valor &v : valores) {
      texto += linha(v.chave, v.valor);
      AcumulaAssinaturaTabela(acumulador, v.secao.c_str(), v.chave.c_str(), v.valor.c_str());
    }
    texto += "[Geral]\r\n";
    auto geral = [&](const std::string &chave, const std::string &valor) {
      texto += linha(chave, valor);
      AcumulaAssinaturaTabela(acumulador, "Geral", chave.c_str(), valor.c_str());
    };
    for (const auto &c : contagens) geral(c.first, std::to_string(c.second));
    geral("DataUltimaInicializacao", std::to_string(data));
    geral("HorarioUltimaInicializacao", std::to_string(hora));
    geral("VersaoTabela", versao);
    char ht[ASSINATURA_TEXTO_MIN];
    GeraAssinaturaTabela(ht, acumulador);
    texto += "HT=" + std::string(ht) + "\r\n";
    raiz.Grava(relativo, texto);
  }
};

}  // namespace redecard_teste
