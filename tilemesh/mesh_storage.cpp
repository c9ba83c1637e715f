#include "mesh_storage.h"

#include <cstddef>
#include <cstdlib>

#include "mesh_multiply.h"
#include "run_steps.h"

namespace {

// At least one element, so that a process holding no block still gets a
// pointer and null always means a refused request.
double* allocate_doubles(int64_t count) {
  const auto elements = static_cast<std::size_t>(count > 0 ? count : 1);
  return static_cast<double*>(std::malloc(elements * sizeof(double)));
}

void map_doubles(double* data, int64_t count) {
  map_pages(data, static_cast<std::size_t>(count) * sizeof(double));
}

// The bytes this process asks for, as a double: exact enough to compare
// with a memory size, and free of overflow when summed over a node.
double requested_bytes(const mesh_shape& shape, const mesh_product& product, bool with_dump_rows) {
  const double matrix = static_cast<double>(local_rows(shape)) * local_cols(shape);
  const double dump = with_dump_rows ? 2.0 * shape.size : 0.0;
  return 8.0 * (3.0 * matrix + static_cast<double>(a_panel_elements(shape, product)) +
                static_cast<double>(b_panel_elements(shape, product)) +
                static_cast<double>(workspace_elements(shape, product)) + dump);
}

// Whether the processes sharing this node's memory ask for no more than it has.
bool node_has_room(double bytes, MPI_Comm world) {
  MPI_Comm node = MPI_COMM_NULL;
  MPI_Comm_split_type(world, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
  double node_bytes = 0.0;
  MPI_Allreduce(&bytes, &node_bytes, 1, MPI_DOUBLE, MPI_SUM, node);
  MPI_Comm_free(&node);
  return node_bytes <= static_cast<double>(memory_and_swap_bytes());
}

}  // namespace

bool allocate_mesh_storage(const mesh_shape& shape, const mesh_product& product,
                           bool with_dump_rows, MPI_Comm world, mesh_storage* storage) {
  *storage = mesh_storage{};
  int held = 0;
  if (node_has_room(requested_bytes(shape, product, with_dump_rows), world)) {
    const int64_t matrix = int64_t{local_rows(shape)} * local_cols(shape);
    storage->A = allocate_doubles(matrix);
    storage->B = allocate_doubles(matrix);
    storage->C = allocate_doubles(matrix);
    storage->a_panel = allocate_doubles(a_panel_elements(shape, product));
    storage->b_panel = allocate_doubles(b_panel_elements(shape, product));
    const int64_t workspace = workspace_elements(shape, product);
    if (workspace > 0) {
      storage->workspace = allocate_doubles(workspace);
    }
    if (with_dump_rows) {
      storage->dump_rows = allocate_doubles(2 * int64_t{shape.size});
    }
    held = storage->A != nullptr && storage->B != nullptr && storage->C != nullptr &&
           storage->a_panel != nullptr && storage->b_panel != nullptr &&
           (workspace == 0 || storage->workspace != nullptr) &&
           (!with_dump_rows || storage->dump_rows != nullptr);
  }
  int everywhere = 0;
  MPI_Allreduce(&held, &everywhere, 1, MPI_INT, MPI_LAND, world);
  if (everywhere == 0) {
    release_mesh_storage(storage);
    return false;
  }
  if (product.kernel == mesh_kernel_packed) {
    map_doubles(storage->a_panel, a_panel_elements(shape, product));
    map_doubles(storage->b_panel, b_panel_elements(shape, product));
    map_doubles(storage->workspace, workspace_elements(shape, product));
    map_doubles(storage->C, int64_t{local_rows(shape)} * local_cols(shape));
  }
  return true;
}

void release_mesh_storage(mesh_storage* storage) {
  std::free(storage->A);
  std::free(storage->B);
  std::free(storage->C);
  std::free(storage->a_panel);
  std::free(storage->b_panel);
  std::free(storage->workspace);
  std::free(storage->dump_rows);
  *storage = mesh_storage{};
}
