// The XML reader over expat: one state record, a stack of table levels, values collected
// between a value element's tags and stored at its end tag.
#include <expat.h>
#include <mbedtls/entropy.h>
#include <string.h>
#include <strings.h>

#include "ws_erros.h"
#include "ws_trace.h"
#include "ws_xml.h"
#include "ws_xml_interno.h"

namespace {

enum Fase {
  kRaiz,        // before the root element of a plain document
  kProcuraBody, // SOAP: before the Body element
  kNoBody,      // SOAP: among the children of Body
  kTabela,      // inside the element the table describes
  kFim,         // that element has ended: the rest is ignored
};

struct Nivel {
  const WS_ELEMENTO *irmaos; // first descriptor of the level
  uint8_t *base;             // the record its offsets refer to
};

struct LeituraXml {
  XML_Parser parser = nullptr;
  WsModoXml modo = kWsXmlDocumento;
  const char *servico = nullptr;
  const WS_ELEMENTO *tabela = nullptr;
  uint8_t *raiz = nullptr;
  Fase fase = kRaiz;
  Nivel niveis[kWsMaxNiveis + 1] = {};
  int emUso = 0;
  int pular = 0;  // depth inside an element being skipped
  const WS_ELEMENTO *coletando = nullptr;
  uint8_t *baseColeta = nullptr;
  WsTexto valor;
  int erro = 0;
  bool achou = false;
};

const char *SemPrefixo(const char *nome) {
  const char *dois = strchr(nome, ':');
  return dois != nullptr ? dois + 1 : nome;
}

void Para(LeituraXml *l, int erro) {
  l->erro = erro;
  XML_StopParser(l->parser, XML_FALSE);
}

// The name is "<servico>Response".
bool EhResposta(const char *servico, const char *nome) {
  const char *local = SemPrefixo(nome);
  const char *esperado = SemPrefixo(servico);
  const size_t n = strlen(esperado);
  return strncasecmp(local, esperado, n) == 0 && strcasecmp(local + n, "Response") == 0;
}

// The descriptor named `nome` among the siblings from e; null when none (or 3 in *erro for a
// table that breaks off).
const WS_ELEMENTO *ProcuraIrmao(const WS_ELEMENTO *e, const char *nome, int *erro) {
  while (!WsFechaNivel(e)) {
    if (e->nome != nullptr && WsMesmoNome(e->nome, nome)) return e;
    if (WsAbreNivel(e)) {
      const WS_ELEMENTO *fim = WsFimDoNivel(e);
      if (fim == nullptr) {
        *erro = WS_ERRO_TABELA;
        return nullptr;
      }
      e = fim + 1;
    } else {
      ++e;
    }
  }
  return nullptr;
}

void Empilha(LeituraXml *l, const WS_ELEMENTO *irmaos, uint8_t *base) {
  if (l->emUso > kWsMaxNiveis) {
    WS_Trace(0, "WEBSVC", "Erro XML - Mais de %d niveis aninhados", kWsMaxNiveis);
    Para(l, WS_ERRO_NIVEIS);
    return;
  }
  l->niveis[l->emUso++] = Nivel{irmaos, base};
}

void InicioNaTabela(LeituraXml *l, const char *nome) {
  if (l->coletando != nullptr) {  // markup inside a value is not part of it
    l->pular = 1;
    return;
  }
  const Nivel &nivel = l->niveis[l->emUso - 1];
  int erro = 0;
  const WS_ELEMENTO *e = ProcuraIrmao(nivel.irmaos, nome, &erro);
  if (erro == 0 && e != nullptr) erro = WsValidaElemento(e);
  if (erro != 0) {
    Para(l, erro);
    return;
  }
  if (e == nullptr) {
    l->pular = 1;
    return;
  }
  if (e->tipo == WS_ELEM_INVOLUCRO) {
    Empilha(l, e + 1, nivel.base);
  } else if (e->tipo == WS_ELEM_GRUPO) {
    // The depth check comes first so that no record is added past it.
    if (l->emUso > kWsMaxNiveis) {
      Empilha(l, nullptr, nullptr);
      return;
    }
    uint8_t *registro = nullptr;
    erro = WsProximoRegistro(e, nivel.base, &registro);
    if (erro != 0) {
      Para(l, erro);
      return;
    }
    Empilha(l, e + 1, registro);
  } else {
    l->coletando = e;
    l->baseColeta = nivel.base;
    WsTextoCorta(&l->valor, 0);
  }
}

void XMLCALL Inicio(void *ctx, const XML_Char *nome, const XML_Char **) {
  LeituraXml *l = static_cast<LeituraXml *>(ctx);
  if (l->erro != 0) return;
  if (l->pular > 0) {
    ++l->pular;
    return;
  }
  switch (l->fase) {
    case kRaiz:
      l->fase = kTabela;
      Empilha(l, l->tabela, l->raiz);
      return;
    case kProcuraBody:
      if (strcasecmp(SemPrefixo(nome), "Body") == 0) l->fase = kNoBody;
      return;
    case kNoBody:
      if (strcasecmp(SemPrefixo(nome), "Fault") == 0) {
        if (l->modo == kWsXmlSoapResposta) {
          Para(l, WS_ERRO_FAULT);
          return;
        }
      } else if (l->modo != kWsXmlSoapResposta || !EhResposta(l->servico, nome)) {
        l->pular = 1;
        return;
      }
      l->achou = true;
      l->fase = kTabela;
      Empilha(l, l->tabela, l->raiz);
      return;
    case kTabela: InicioNaTabela(l, nome); return;
    case kFim: l->pular = 1; return;
  }
}

int GuardaColetado(LeituraXml *l) {
  const WS_ELEMENTO *e = l->coletando;
  const char *texto = l->valor.dados != nullptr ? l->valor.dados : "";
  const size_t n = l->valor.tamanho;
  if (l->valor.falhou) return WS_ERRO_MEMORIA;
  switch (e->tipo) {
    case WS_ELEM_INTEIRO: return WsGuardaTextoInteiro(e, l->baseColeta, texto, n);
    case WS_ELEM_BOOLEANO: return WsGuardaTextoBooleano(e, l->baseColeta, texto, n);
    default: return WsGuardaTexto(e, l->baseColeta, texto, n);
  }
}

void XMLCALL Fim(void *ctx, const XML_Char *) {
  LeituraXml *l = static_cast<LeituraXml *>(ctx);
  if (l->erro != 0) return;
  if (l->pular > 0) {
    --l->pular;
    return;
  }
  if (l->fase == kNoBody) {
    l->fase = kFim;
    return;
  }
  if (l->fase != kTabela) return;
  if (l->coletando != nullptr) {
    const int rc = GuardaColetado(l);
    l->coletando = nullptr;
    if (rc != 0) Para(l, rc);
    return;
  }
  if (--l->emUso == 0) l->fase = kFim;
}

void XMLCALL Texto(void *ctx, const XML_Char *dados, int tamanho) {
  LeituraXml *l = static_cast<LeituraXml *>(ctx);
  if (l->erro != 0 || l->pular > 0 || l->coletando == nullptr) return;
  WsTextoAcrescenta(&l->valor, dados, static_cast<size_t>(tamanho));
}

// The salt of expat's hash tables, drawn once for the process: without one, expat draws its own
// from the system for every parser, a system call for each host answer read. Unknown outside
// the process, it keeps the tables as unpredictable to the sender of a document. 0 (expat then
// draws its own) when the entropy source fails.
unsigned long SalHashXml() {
  static const unsigned long sal = [] {
    unsigned long v = 0;
    mbedtls_entropy_context entropia;
    mbedtls_entropy_init(&entropia);
    if (mbedtls_entropy_func(&entropia, reinterpret_cast<unsigned char *>(&v), sizeof v) != 0)
      v = 0;
    mbedtls_entropy_free(&entropia);
    return v;
  }();
  return sal;
}

}  // namespace

int WsXmlLe(WsModoXml modo, const char *servico, const WS_ELEMENTO *tabela, const char *texto,
            int32_t tamanho, void *estrutura) {
  if (texto == nullptr || tamanho <= 0) {
    WS_Trace(0, "WEBSVC", "Erro SoapParseXml - Dados recebidos invalidos - TamDados (%d)", tamanho);
    return WS_ERRO_DADOS;
  }
  LeituraXml l;
  l.modo = modo;
  l.servico = servico != nullptr ? servico : "";
  l.tabela = tabela;
  l.raiz = static_cast<uint8_t *>(estrutura);
  l.fase = modo == kWsXmlDocumento ? kRaiz : kProcuraBody;
  l.parser = XML_ParserCreate(nullptr);
  if (l.parser == nullptr) {
    WS_Trace(0, "WEBSVC", "Erro SoapParseXml - XML_ParserCreate");
    return WS_ERRO_PARSER_XML;
  }
  if (const unsigned long sal = SalHashXml()) XML_SetHashSalt(l.parser, sal);
  XML_SetUserData(l.parser, &l);
  XML_SetElementHandler(l.parser, Inicio, Fim);
  XML_SetCharacterDataHandler(l.parser, Texto);
  int rc = 0;
  if (XML_Parse(l.parser, texto, tamanho, XML_TRUE) == XML_STATUS_ERROR && l.erro == 0) {
    const XML_Error codigo = XML_GetErrorCode(l.parser);
    WS_Trace(0, "WEBSVC", "Erro XML_Parse - %d (%s) - Linha: %d - Coluna: %d ",
             static_cast<int>(codigo), XML_ErrorString(codigo),
             static_cast<int>(XML_GetCurrentLineNumber(l.parser)),
             static_cast<int>(XML_GetCurrentColumnNumber(l.parser)));
    rc = WS_BASE_XML + static_cast<int>(codigo);
  } else if (l.erro != 0) {
    rc = l.erro;
  } else if (modo != kWsXmlDocumento && !l.achou) {
    WS_Trace(0, "WEBSVC", "Erro SoapParseXml - Elemento %s nao encontrado",
             modo == kWsXmlSoapFault ? "Fault" : "de resposta");
    rc = WS_ERRO_ESTRUTURA;
  }
  XML_ParserFree(l.parser);
  WsTextoLibera(&l.valor);
  if (rc != 0) WS_LiberaEstrutura(tabela, estrutura);
  return rc;
}

extern "C" int WS_XmlParse(const WS_ELEMENTO *tabela, const char *texto, int32_t tamanho,
                           void *estrutura) {
  return WsXmlLe(kWsXmlDocumento, nullptr, tabela, texto, tamanho, estrutura);
}
