NAME          QMAT
ROWS
 N  obj
 G  c
COLUMNS
    x         obj       1            c         1
    y         obj       1            c         1
RHS
    rhs       c         1
QMATRIX
    x         x         2
    x         y         1
    y         x         1
    y         y         2
ENDATA
