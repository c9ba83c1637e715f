#pragma once
// The run of tilemesh: the block programs' run (arguments, messages, exit
// statuses, dump and report lines) spread over the processes of
// MPI_COMM_WORLD, of which process 0 alone opens the dump file, writes the
// dump and prints.

// The whole program, from MPI_Init_thread to MPI_Finalize. Every process
// returns the same exit status: 0, or 1 after a failure that process 0 has
// reported once on standard error. Bad arguments end every process inside
// the readers, with status 1.
//
// With TILEMESH_BREAKDOWN set to a non-empty value, process 0 also writes to
// standard error how the timed span divided into broadcasts and block
// products, for the slowest process and on average.
int mesh_program_main(int argc, char** argv);
