-- Products database (config/prods/prods.db): the schema that tests and the sample
-- product root build their prods.db from. The installation's own database is made and
-- filled by tools outside the system; the programs only read it and replace BIN ranges.
--
-- Conventions:
--   * IF_Morvo is the network code (the module's network number).
--   * BIN bounds are texts of exactly 9 digits; a range is [Bin_inferior, Bin_superior].
--   * Id_* columns are integers; the programs bind them as the texts they read back, which
--     SQLite converts through the columns' INTEGER affinity.
--   * The group tables BANDEIRA_TRABALHA_GRUPO and GRUPO_IF_HAB are optional: a database
--     without them still opens and the group queries answer "not supported".

BEGIN;

-- Schema patch level: exactly one row.
CREATE TABLE PATCH (
    Id INTEGER NOT NULL
);

CREATE TABLE Bandeira (
    Id_Bandeira         INTEGER PRIMARY KEY,
    Nome                TEXT,
    Criado_pelo_usuario INTEGER NOT NULL DEFAULT 0,
    nfce_id             INTEGER
);

CREATE TABLE Tipo_Subtipo_Prod (
    Id_TipoSubTipo INTEGER PRIMARY KEY,
    Id_Tipo        INTEGER NOT NULL,
    Id_Subtipo     INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE Produto (
    Id_Bandeira         INTEGER NOT NULL,
    Id_Produto          INTEGER NOT NULL,
    Id_TipoSubTipo      INTEGER NOT NULL,
    nome                TEXT,
    criado_pelo_usuario INTEGER NOT NULL DEFAULT 0,
    temporario          INTEGER NOT NULL DEFAULT 0,
    privatelabel        INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (Id_Bandeira, Id_Produto)
);

-- Brand and product of each issuer code that a network's acquirer sends.
CREATE TABLE IF_ISSUER_COD_PROD (
    IF_Morvo    INTEGER NOT NULL,
    Issuer_rede TEXT    NOT NULL,
    Id_bandeira INTEGER NOT NULL,
    Id_produto  INTEGER NOT NULL,
    UNIQUE (IF_Morvo, Issuer_rede)
);

-- Service code 1 of a brand and product.
CREATE TABLE CODPROD_SERVICO1 (
    Id_bandeira          INTEGER NOT NULL,
    id_produto           INTEGER NOT NULL,
    Cod_Produto_Servico1 INTEGER NOT NULL,
    PRIMARY KEY (Id_bandeira, id_produto)
);

-- BIN ranges of every brand and product: one row per range.
CREATE TABLE BIN (
    Id_Bandeira  INTEGER NOT NULL,
    Id_Produto   INTEGER NOT NULL,
    Bin_inferior TEXT    NOT NULL,
    Bin_superior TEXT    NOT NULL,
    UNIQUE (Bin_inferior, Bin_superior)
);

-- BIN ranges per network: one row per range and network.
CREATE TABLE IF_BIN (
    Id_bandeira  INTEGER NOT NULL,
    Id_produto   INTEGER NOT NULL,
    Bin_inferior TEXT    NOT NULL,
    Bin_superior TEXT    NOT NULL,
    IF_Morvo     INTEGER NOT NULL,
    UNIQUE (IF_Morvo, Bin_inferior, Bin_superior)
);

-- BIN ranges per merchant and network: one row per range, network and merchant.
CREATE TABLE EMPRESA_IF_BIN (
    Id_bandeira  INTEGER NOT NULL,
    Id_produto   INTEGER NOT NULL,
    Bin_inferior TEXT    NOT NULL,
    Bin_superior TEXT    NOT NULL,
    IF_Morvo     INTEGER NOT NULL,
    Cod_Empresa  TEXT    NOT NULL,
    UNIQUE (IF_Morvo, Cod_Empresa, Bin_inferior, Bin_superior)
);

-- Optional group tables.
CREATE TABLE BANDEIRA_TRABALHA_GRUPO (
    Id_Bandeira INTEGER NOT NULL,
    IF_Morvo    INTEGER NOT NULL,
    habilitado  INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (Id_Bandeira, IF_Morvo)
);

CREATE TABLE GRUPO_IF_HAB (
    IF_Morvo            INTEGER PRIMARY KEY,
    HabilitaPorBandeira INTEGER NOT NULL DEFAULT 0
);

-- NFC-e data of the PDV interface manager: payment sources (by CNPJ), the payment source
-- of each network's brand and product, and the acquirer code of each payment source.
CREATE TABLE fonte_pagadora (
    cnpj TEXT PRIMARY KEY,
    nome TEXT
);

CREATE TABLE prod_fpagadora (
    id_bandeira INTEGER NOT NULL,
    id_produto  INTEGER NOT NULL,
    if_morvo    INTEGER NOT NULL,
    cnpj        TEXT    NOT NULL,
    PRIMARY KEY (id_bandeira, id_produto, if_morvo)
);

CREATE TABLE nfce_codigo_credenciadora (
    cnpj                 TEXT PRIMARY KEY,
    id_cod_credenciadora INTEGER
);

INSERT INTO PATCH (Id) VALUES (1);

COMMIT;
