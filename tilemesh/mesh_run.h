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
// TILEMESH_KERNEL names the kernel of the local products, plain (the
// default) or packed (mesh_multiply.h); the packed one's banner says so.
// Another name ends every process with status 1 before any file is opened.
//
// With TILEMESH_BREAKDOWN set to 1, process 0 also writes to
// standard error how the timed span divided into broadcasts and block
// products, for the slowest process and on average, and the slowest
// process's split into broadcasts, waits and block products; set to "each",
// it then adds every process's split, a line each in rank order. Unset,
// empty or 0 asks for none; another value ends every process with status 1
// before any file is opened, as a kernel that is not one does.
int mesh_program_main(int argc, char** argv);

// One run of the program between MPI_Init_thread and MPI_Finalize, with
// the exit status of this process; a process may make several, each with
// its own arguments, team size and TILEMESH_KERNEL. Collective over
// MPI_COMM_WORLD.
int mesh_run(int argc, char** argv);
