-- A 1000 x 1000 array of arrays filled with integer bit arithmetic and read back twice, as
-- bench/VM_arith_bench.cpp runs it: row i, column j holds ((i * 31 + j) % 17) ~ ((i << 3) | (j & 7));
-- the first pass sums (cell // 3) & 255 of each, the second (cell % 5) | ((cell & 3) << 2).
local grid = {}
for i = 0, 999 do
  local row = {}
  grid[i + 1] = row
  for j = 0, 999 do
    row[j + 1] = ((i * 31 + j) % 17) ~ ((i << 3) | (j & 7))
  end
end
local sum = 0
for i = 0, 999 do
  local row = grid[i + 1]
  for j = 0, 999 do
    sum = sum + ((row[j + 1] // 3) & 255)
  end
end
for i = 0, 999 do
  local row = grid[i + 1]
  for j = 0, 999 do
    local cell = row[j + 1]
    sum = sum + ((cell % 5) | ((cell & 3) << 2))
  end
end
print(sum)
