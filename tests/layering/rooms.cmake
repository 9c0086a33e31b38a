# The rooms of the library, bottom to top: every folder of src/ is a room, and a room calls only
# the rooms below it. Both layering checks (check_layering.cmake, check_symbols.cmake) read this
# order.
#
#   platform    our stand-ins for platform interfaces (MKL service and sparse calls, PARDISO, HSL)
#   context     the context record, memory, messages, reports, timers and the option table
#   linalg      the BLAS layer, vector, sparse and dense kernels, quasi-Newton approximations
#   sparse_ldl  the MA27-form and MA57-form factorisations
#   lp          the LP solver layer over Clp
#   model       the model-building interface, loaders, the callback records and result getters
#   problem     the internal problem, scaling and the mapping between host and internal problem
#   eval        callbacks, evaluation drivers, finite differences, derivative and convexity checks
#   presolve    presolve and its record
#   cones       second-order-cone support
#   barrier     the barrier algorithm with its linear systems (barrier/linsys), debug-file writers
#   activeset   the active-set and SQP algorithms
#   driver      the single continuous solve and the algorithm dispatch
#   cuts        cutting planes
#   minlp       the mixed-integer solver
#   parallel    multistart, the multi-algorithm run and the Tuner
#   api         the public entry points that cross rooms (QB_new, QB_free, QBX_free, QB_solve,
#               QBX_solve, QBX_mip_solve), the release of every room's records, and the function
#               pointers it hands to lower rooms (the parallel runs of the continuous solve)
#

set(ROOMS platform context linalg sparse_ldl lp model problem eval presolve cones barrier activeset
          driver cuts minlp parallel api)
