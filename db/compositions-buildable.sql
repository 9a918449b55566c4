/*
 * "Montáveis" of every stored composition, in one statement, as CSV rows
 * (CODIGO_ENTRADA,VERSAO,MONTAVEIS): the least, over its items, of the
 * stock divided by the item's quantity, rounded down; 0 when an item is no
 * longer in PRODUTOS or its stock is none. Items of one component are taken
 * together; one that the kit gives back (a quantity below 1) limits
 * nothing. Run by scripts/compositions.sh buildable; bench/buildable_bench
 * times the same statement.
 */
SET HEADING OFF;
SELECT C.CODIGO_ENTRADA || ',' || COALESCE(C.VERSAO, '') || ',' ||
  COALESCE(MIN(CASE WHEN I.Q <= 0 THEN NULL
                    WHEN P.CODIGO IS NULL OR COALESCE(P.ESTOQUE_ATUAL, 0) <= 0 THEN 0
                    ELSE P.ESTOQUE_ATUAL / I.Q END), 0)
FROM COMPOSICOES C
JOIN (SELECT CODIGO_ENTRADA, CODIGO, SUM(QUANTIDADE) AS Q FROM COMPOSICOES_ITENS
      GROUP BY CODIGO_ENTRADA, CODIGO) I ON I.CODIGO_ENTRADA = C.CODIGO_ENTRADA
LEFT JOIN PRODUTOS P ON P.CODIGO = I.CODIGO
GROUP BY C.CODIGO_ENTRADA, C.VERSAO
ORDER BY C.CODIGO_ENTRADA;
