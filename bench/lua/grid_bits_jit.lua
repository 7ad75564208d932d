-- grid_bits.lua for LuaJIT, which has no integer operators: the bit library and floor division.
local band, bor, bxor, lshift, floor = bit.band, bit.bor, bit.bxor, bit.lshift, math.floor
local grid = {}
for i = 0, 999 do
  local row = {}
  grid[i + 1] = row
  for j = 0, 999 do
    row[j + 1] = bxor((i * 31 + j) % 17, bor(lshift(i, 3), band(j, 7)))
  end
end
local sum = 0
for i = 0, 999 do
  local row = grid[i + 1]
  for j = 0, 999 do
    sum = sum + band(floor(row[j + 1] / 3), 255)
  end
end
for i = 0, 999 do
  local row = grid[i + 1]
  for j = 0, 999 do
    local cell = row[j + 1]
    sum = sum + bor(cell % 5, lshift(band(cell, 3), 2))
  end
end
print(sum)
