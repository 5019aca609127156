// fakestone: the pieces of the fake Stone host shared by its units (request reader, answers,
// knobs). Internal to the program.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace fakestone {

// A request document read by element name: every text element as its path of names from the
// root element inside "Document" ("AccptrAuthstnReq/AuthstnReq/Tx/TxId/TxRef"), namespace
// prefixes dropped, in document order.
struct Documento {
  std::string raiz;  // the root element's name ("" when the body is no XML document)
  std::vector<std::pair<std::string, std::string>> textos;
  // The first text under the path, "" when none.
  std::string Primeiro(const std::string &caminho) const;
  // Every text under the path, in order.
  std::vector<std::string> Todos(const std::string &caminho) const;
};

// Reads a body with expat: false when it is no well-formed XML.
bool LeDocumento(const char *corpo, size_t tamanho, Documento *documento);
// The text with &, <, >, " and ' escaped for an element's content.
std::string EscapaXml(const std::string &texto);

// How one answer departs from the normal one (from the knobs of its path).
struct Desvio {
  int atrasoMs = 0;
  int status = 0;              // an HTTP status to give instead of the answer (0 = none)
  bool fecha = false;          // close the connection without answering
  bool rejeita = false;        // answer a rejection with the reason and text below
  std::string rjctRsn, addtlInf;
  std::string corpo;           // "lixo", "html", "json": a body of that kind instead
  std::string envio;           // "chunked" or "fechamento" (close-delimited body)
  std::vector<std::pair<std::string, std::string>> elementos;  // element set to a text
  std::vector<std::string> omitidos;                           // elements left out
  int corta = 0;               // the document's last bytes left off (an unreadable answer)
  int gotejaMs = 0;            // the answer goes out one byte every <ms> (0 = at once)
};

// An answer ready to send.
struct Resposta {
  int status = 200;
  std::string tipo = "text/xml; charset=utf-8";
  std::string corpo;
};

// The answer of a POST to path (routed by its last segment), departures applied.
Resposta Responde(const std::string &caminho, const std::string &corpo, const Desvio &desvio);

// Knobs and settings from the command file: one line, "" when it was understood, else why not.
std::string ExecutaComando(const std::string &linha);
// The departures of the next call to the full path (counts one call off every knob matched).
Desvio ProximoDesvio(const std::string &caminho);
// The table versions of the management plan (AIDS, CAPKS, BINS, CARDBRANDS).
std::vector<std::string> VersoesTabelas();
// The file whose terminal parameters the configuration update carries.
std::string ArquivoTabelas();
void DefineArquivoTabelas(const std::string &arquivo);

}  // namespace fakestone
