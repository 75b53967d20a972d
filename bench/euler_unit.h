/* The baseline of the step-cost benchmark (bench/euler_unit.c): a minimal
 * Co-Simulation unit of the vessel on a fixed-step forward Euler of 1 ms,
 * built as euler_unit.so.  It takes the value references of vornwin3264's
 * Real variables, so that one host loop reads `level` from either unit. */
#ifndef BENCH_EULER_UNIT_H
#define BENCH_EULER_UNIT_H

/* The GUID fmi2Instantiate expects. */
#define EULER_UNIT_GUID "{3c9d0f64-81b2-4e7a-b5c3-2a6f1d8e0b47}"

#endif /* BENCH_EULER_UNIT_H */
