NAME          RANGES
ROWS
 N  obj
 E  e1
 E  e2
 L  l
 G  g
 N  n
COLUMNS
    x         obj       1            e1        1
    x         e2        1            l         1
    x         g         1            n         1
RHS
    rhs       e1        10           e2        10
    rhs       l         10           g         10
RANGES
    rng       e1        4            e2        -3
    rng       l         -3           g         -3
    rng       n         5
ENDATA
