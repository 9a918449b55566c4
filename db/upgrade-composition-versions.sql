/*
 * Gives the compositions their versions: COMPOSICOES.VERSAO (the version
 * the stored composition is), COMPOSICOES_VERSOES and
 * COMPOSICOES_VERSOES_ITENS (every version saved, with when and who), and
 * the columns of MONTAGENS that say which version a posting was loaded from
 * (COMPOSICAO_VERSAO) and whether its lines were changed after the load
 * (COMPOSICAO_ALTERADA). Every stored composition without a version becomes
 * the next version of its product, version 1 for the compositions of a
 * database made before versions, with its items, date and operator as they
 * were. Each step runs only when what it adds is missing, so running the
 * script again, or on a database made from the current schema.sql, changes
 * nothing. Needs the compositions and postings tables
 * (upgrade-compositions.sql, upgrade-postings.sql); run it through
 * scripts/upgrade-db.sh.
 */
SET SQL DIALECT 3;
SET TERM ^ ;

EXECUTE BLOCK AS
BEGIN
    IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS
                    WHERE RDB$RELATION_NAME = 'COMPOSICOES' AND RDB$FIELD_NAME = 'VERSAO')) THEN
        EXECUTE STATEMENT 'ALTER TABLE COMPOSICOES ADD VERSAO INTEGER';
    IF (NOT EXISTS (SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'COMPOSICOES_VERSOES')) THEN
        EXECUTE STATEMENT '
CREATE TABLE COMPOSICOES_VERSOES (
    CODIGO_ENTRADA INTEGER NOT NULL,
    VERSAO         INTEGER NOT NULL,
    CRIADA_EM      TIMESTAMP NOT NULL,
    CRIADA_POR     VARCHAR(31),
    IGUAL_A        INTEGER,
    CONSTRAINT PK_COMPOSICOES_VERSOES PRIMARY KEY (CODIGO_ENTRADA, VERSAO)
)';
    IF (NOT EXISTS (SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'COMPOSICOES_VERSOES_ITENS')) THEN
        EXECUTE STATEMENT '
CREATE TABLE COMPOSICOES_VERSOES_ITENS (
    CODIGO_ENTRADA INTEGER NOT NULL,
    VERSAO         INTEGER NOT NULL,
    ORDEM          INTEGER NOT NULL,
    CODIGO         INTEGER NOT NULL,
    QUANTIDADE     INTEGER NOT NULL,
    CONSTRAINT PK_COMPOSICOES_VERSOES_ITENS PRIMARY KEY (CODIGO_ENTRADA, VERSAO, ORDEM)
)';
    IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS
                    WHERE RDB$RELATION_NAME = 'MONTAGENS' AND RDB$FIELD_NAME = 'COMPOSICAO_VERSAO')) THEN
        EXECUTE STATEMENT 'ALTER TABLE MONTAGENS ADD COMPOSICAO_VERSAO INTEGER';
    IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS
                    WHERE RDB$RELATION_NAME = 'MONTAGENS' AND RDB$FIELD_NAME = 'COMPOSICAO_ALTERADA')) THEN
        EXECUTE STATEMENT 'ALTER TABLE MONTAGENS ADD COMPOSICAO_ALTERADA SMALLINT';
END^
COMMIT^

/* A stored composition without a version (all of them, the first time; one
   saved since by a module that knows no versions) becomes its product's next
   version, its items copied as they are. */
EXECUTE BLOCK AS
    DECLARE entrada INTEGER;
    DECLARE em TIMESTAMP;
    DECLARE por VARCHAR(31);
    DECLARE versao INTEGER;
BEGIN
    FOR SELECT CODIGO_ENTRADA, ALTERADO_EM, ALTERADO_POR FROM COMPOSICOES WHERE VERSAO IS NULL
        INTO :entrada, :em, :por
    DO BEGIN
        SELECT COALESCE(MAX(VERSAO), 0) + 1 FROM COMPOSICOES_VERSOES WHERE CODIGO_ENTRADA = :entrada
            INTO :versao;
        INSERT INTO COMPOSICOES_VERSOES (CODIGO_ENTRADA, VERSAO, CRIADA_EM, CRIADA_POR)
            VALUES (:entrada, :versao, :em, :por);
        INSERT INTO COMPOSICOES_VERSOES_ITENS (CODIGO_ENTRADA, VERSAO, ORDEM, CODIGO, QUANTIDADE)
            SELECT CODIGO_ENTRADA, :versao, ORDEM, CODIGO, QUANTIDADE FROM COMPOSICOES_ITENS
            WHERE CODIGO_ENTRADA = :entrada;
        UPDATE COMPOSICOES SET VERSAO = :versao WHERE CODIGO_ENTRADA = :entrada;
    END
END^
COMMIT^

SET TERM ; ^
